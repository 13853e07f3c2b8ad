#include "utils/valid.h"

#include <QRegularExpression>

namespace quma::valid {

bool validatePhoneNumber(const QString& text)
{
    // \A and \z anchor on the whole text ("$" would accept a trailing newline);
    // [0-9] keeps full-width and other Unicode digits out.
    static const QRegularExpression phone(QStringLiteral("\\A1[0-9]{10}\\z"));
    return phone.match(text).hasMatch();
}

} // namespace quma::valid
