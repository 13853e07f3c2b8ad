#include "platform/secret/secret_service.h"

#include "platform/secret/aes_gcm.h"
#include "utils/log.h"

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#ifdef QUMA_HAVE_LIBSECRET
// glib's headers use "signals" as a member name; Qt defines it as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")
#endif

namespace quma::secret {

bool sessionBusPresent()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtimeDir.isEmpty() && QFileInfo::exists(QDir(runtimeDir).filePath(QStringLiteral("bus")));
}

#ifdef QUMA_HAVE_LIBSECRET
namespace {

InfoOptions localOnly()
{
    InfoOptions options;
    options.isReport = false;  // a local line: not sent as an event report
    return options;
}

const SecretSchema* keySchema()
{
    static const SecretSchema schema = {
        "quma.SettingsStoreKey",
        SECRET_SCHEMA_NONE,
        {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"store", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

struct Answer {
    std::optional<QByteArray> key;
    std::string error;
};

// Runs on a worker thread: libsecret's synchronous calls use their own main context.
Answer askService(const std::string& store)
{
    Answer answer;
    GError* error = nullptr;
    // libsecret shares glib's session-bus connection, which by default raises
    // SIGTERM when the bus goes away; a lost keyring must not end the app.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        answer.error = error ? error->message : "no session bus";
        if (error) g_error_free(error);
        return answer;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // Held, so libsecret gets this same connection rather than a new default one.
    static std::atomic<GDBusConnection*> held{nullptr};
    if (GDBusConnection* previous = held.exchange(bus)) g_object_unref(previous);
    gchar* found = secret_password_lookup_sync(keySchema(), nullptr, &error,
                                               "application", "quma", "store", store.c_str(), nullptr);
    if (error) {
        answer.error = error->message;
        g_error_free(error);
        return answer;
    }
    if (found) {
        const QByteArray key = QByteArray::fromBase64(QByteArray(found));
        secret_password_free(found);
        if (key.size() == kKeyBytes) answer.key = key;
        else answer.error = "stored key has the wrong length";
        return answer;
    }
    const auto fresh = randomKey();
    if (!fresh) {
        answer.error = "no secure random source";
        return answer;
    }
    const QByteArray encoded = fresh->toBase64();
    const gboolean stored = secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, "quma settings key",
                                                       encoded.constData(), nullptr, &error,
                                                       "application", "quma", "store", store.c_str(), nullptr);
    if (!stored || error) {
        answer.error = error ? error->message : "not stored";
        if (error) g_error_free(error);
        return answer;
    }
    answer.key = *fresh;
    return answer;
}

} // namespace

std::optional<QByteArray> secretServiceKey(const QString& keyDir, int timeoutMs)
{
    if (!sessionBusPresent()) return std::nullopt;
    // A detached worker, so a hung service only costs the wait below; a late answer is dropped.
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> future = promise->get_future();
    std::thread([promise, store = QDir(keyDir).absolutePath().toStdString()] {
        promise->set_value(askService(store));
    }).detach();
    if (future.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
        Log::info(QStringLiteral("secret service: no answer in time, using the key file"), localOnly());
        return std::nullopt;
    }
    Answer answer = future.get();
    if (!answer.key)
        Log::info(QStringLiteral("secret service: ") + QString::fromStdString(answer.error) + QStringLiteral(", using the key file"),
                  localOnly());
    return answer.key;
}
#else
std::optional<QByteArray> secretServiceKey(const QString&, int)
{
    return std::nullopt;
}
#endif

} // namespace quma::secret
