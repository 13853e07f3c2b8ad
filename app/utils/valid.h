#pragma once
// Input checks of the sign-in forms.
#include <QString>

namespace quma::valid {

// A mainland mobile number: "1" and exactly ten more ASCII digits, nothing else.
bool validatePhoneNumber(const QString& text);

} // namespace quma::valid
