#pragma once
// The zdmsg packet format: an 8-byte little-endian header (reserved, key,
// type, length) and the payload, XORed with the key byte when it is not 0.
#include <QByteArray>
#include <QtEndian>
#include <optional>

namespace fake {

enum PacketType : quint16 { Heartbeat = 0, Message = 1 };
constexpr quint32 kMaxPayload = 0x1000000;

struct Packet {
    quint8 key = 0;
    quint16 type = 0;
    QByteArray payload;  // the XOR already undone
};

inline QByteArray encode(quint16 type, const QByteArray& payload, quint8 key)
{
    QByteArray out(8, '\0');
    out[1] = static_cast<char>(key);
    qToLittleEndian<quint16>(type, out.data() + 2);
    qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), out.data() + 4);
    QByteArray body = payload;
    if (key)
        for (char& c : body) c = static_cast<char>(c ^ key);
    return out + body;
}

// Takes one whole packet off the front of buffer; nullopt while it is incomplete.
// Sets *broken for a length the format refuses.
inline std::optional<Packet> takePacket(QByteArray& buffer, bool* broken)
{
    *broken = false;
    if (buffer.size() < 8) return std::nullopt;
    const quint32 length = qFromLittleEndian<quint32>(buffer.constData() + 4);
    if (length >= kMaxPayload) {
        *broken = true;
        return std::nullopt;
    }
    if (static_cast<quint32>(buffer.size()) < 8 + length) return std::nullopt;
    Packet p;
    p.key = static_cast<quint8>(buffer[1]);
    p.type = qFromLittleEndian<quint16>(buffer.constData() + 2);
    p.payload = buffer.mid(8, length);
    if (p.key)
        for (char& c : p.payload) c = static_cast<char>(c ^ p.key);
    buffer.remove(0, 8 + length);
    return p;
}

} // namespace fake
