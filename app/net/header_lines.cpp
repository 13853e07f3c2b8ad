/*
 * Both helpers work on single bytes without decoding, so printable() shows a two-byte UTF-8 letter
 * as two '?' marks.
 */
#include "net/header_lines.h"

#include <algorithm>

namespace quma::net {

bool breaksALine(QByteArrayView text)
{
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

QString printable(QByteArrayView text, qsizetype max)
{
    QByteArray cut = text.first(std::min(max, text.size())).toByteArray();
    for (char& c : cut)
        if (uchar(c) < 0x20 || uchar(c) > 0x7e) c = '?';
    return QString::fromLatin1(cut);
}

} // namespace quma::net
