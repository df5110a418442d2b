// Numbers of the runtime: checked 32-bit arithmetic, rounding, and number texts.
#include "platform.h"

#include <cctype>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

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
    // Whole operands, as twips and scales mostly are, need no rounding.
    if (std::abs(dividend) < 2147483647.0 && std::abs(divisor) < 2147483647.0) {
        const auto a = static_cast<int32_t>(dividend), b = static_cast<int32_t>(divisor);
        if (a == dividend && b == divisor && b != 0)
            return Checked(int64_t(a) / b);
    }
    const Long a = CLng(dividend);
    const Long b = CLng(divisor);
    if (b.Value() == 0)
        RaiseRuntimeError(ErrDivisionByZero, "Division by zero");
    return Checked(int64_t(a.Value()) / b.Value());
}

double Int(double value) { return std::floor(value); }

double Val(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    // Take the longest prefix that still forms a decimal number and read only that, so that
    // words such as "inf" or "nan" or hexadecimal never count as numbers.
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const size_t start = i;
    size_t digits = 0;
    // Where the first significant digit stands, in powers of ten: decides, for a number too
    // large or too small for a double, which of the two it is.
    long long magnitude = 0;
    bool significant = false;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        significant = significant || text[i] != '0';
        magnitude += significant;
        ++i, ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            if (!significant && text[i] == '0')
                --magnitude;
            significant = significant || text[i] != '0';
            ++i, ++digits;
        }
    }
    if (digits == 0)
        return 0;
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        const bool down = j < text.size() && text[j] == '-';
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
            for (; j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])); ++j)
                exponent = std::min<long long>(exponent * 10 + (text[j] - '0'), 1'000'000'000);
            exponent = down ? -exponent : exponent;
            i = j;
        }
    }
    // A whole number of up to 15 digits is exact in a double and needs no parsing: the
    // canvases read their batch's handle from text several times a tick.
    if (i - start == digits && digits <= 15) {
        double whole = 0;
        for (size_t k = start; k < i; ++k)
            whole = whole * 10 + (text[k] - '0');
        return negative ? -whole : whole;
    }
    // The decimal point is always ".", whatever the user's locale says.
    double value = 0;
    const auto [end, error] = std::from_chars(text.data() + start, text.data() + i, value);
    if (error == std::errc::result_out_of_range)
        value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -value : value;
}

std::string CStr(Long value) { return std::to_string(value.Value()); }

std::string Str(Long value)
{
    // Appended rather than " " + text, which GCC 12 warns about falsely (-Wrestrict).
    return value.Value() < 0 ? CStr(value) : std::string(" ").append(CStr(value));
}
