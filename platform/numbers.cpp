// Numbers of the runtime: checked 32-bit arithmetic, rounding, and number texts.
#include "platform.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace {

Long Checked(int64_t value)
{
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        RaiseRuntimeError(ErrOverflow, "Overflow");
    return Long(static_cast<int32_t>(value));
}

} // namespace

Long::Long(double value) : value_(CLng(value).Value()) {}

Long operator+(Long a, Long b) { return Checked(int64_t(a.value_) + b.value_); }
Long operator-(Long a, Long b) { return Checked(int64_t(a.value_) - b.value_); }
Long operator*(Long a, Long b) { return Checked(int64_t(a.value_) * b.value_); }
Long operator-(Long a) { return Checked(-int64_t(a.value_)); }

double RoundHalfEven(double value)
{
    // nearbyint follows the current rounding mode, which is to-nearest-even unless changed.
    return std::nearbyint(value);
}

Long CLng(double value)
{
    const double whole = RoundHalfEven(value);
    if (!(whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max()))
        RaiseRuntimeError(ErrOverflow, "Overflow");
    return Long(static_cast<int32_t>(whole));
}

Long IntDiv(double dividend, double divisor)
{
    const Long a = CLng(dividend);
    const Long b = CLng(divisor);
    if (b.Value() == 0)
        RaiseRuntimeError(11, "Division by zero");
    return Checked(int64_t(a.Value()) / b.Value());
}

double Int(double value) { return std::floor(value); }

double Val(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    // Take the longest prefix that still forms a decimal number, and let strtod read only it,
    // so that words such as "inf" or "nan" or hexadecimal never count as numbers.
    const size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i, ++digits;
    }
    if (digits == 0)
        return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
                ++j;
            i = j;
        }
    }
    const std::string number = text.substr(start, i - start);
    // The decimal point is always ".", whatever the user's locale says.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(number.c_str(), nullptr, cLocale);
}

std::string CStr(Long value) { return std::to_string(value.Value()); }

std::string Str(Long value)
{
    return value.Value() < 0 ? CStr(value) : " " + CStr(value);
}
