/*
 * Encrypts or decrypts a byte array through Windows DPAPI, with one helper serving both
 * directions; on other platforms it compiles to nothing.
 */
#include "platform/secret/dpapi.h"

#ifdef _WIN32
#include <windows.h>
#include <dpapi.h>

#ifdef _MSC_VER
#pragma comment(lib, "crypt32")
#endif

namespace quma::secret {
namespace {

std::optional<QByteArray> run(const QByteArray& input, bool protect)
{
    DATA_BLOB in{DWORD(input.size()), reinterpret_cast<BYTE*>(const_cast<char*>(input.constData()))};
    DATA_BLOB out{0, nullptr};
    const BOOL ok = protect
        ? CryptProtectData(&in, L"quma", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
        : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok) return std::nullopt;
    QByteArray result(reinterpret_cast<const char*>(out.pbData), int(out.cbData));
    // DPAPI allocates the output and leaves freeing it to the caller. It is wiped after the copy
    // because, when unprotecting, it holds the clear text.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return result;
}

} // namespace

std::optional<QByteArray> dpapiProtect(const QByteArray& clear) { return run(clear, true); }
std::optional<QByteArray> dpapiUnprotect(const QByteArray& blob) { return run(blob, false); }

} // namespace quma::secret
#endif
