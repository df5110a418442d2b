// The runtime's numbers: checked whole numbers, the conversions and number texts of the
// runtime, and fixed tables.
#pragma once

#include <cstdint>
#include <string>

using Single = float;
using Double = double;

// The runtime's own error report: a message box naming the error and the handler it happened
// in, the same line on stderr, then the program ends with the error's number as exit status.
[[noreturn]] void RaiseRuntimeError(int number, const std::string& what);
constexpr int ErrOverflow = 6;         // "Overflow"
constexpr int ErrSubscript = 9;        // "Subscript out of range"
constexpr int ErrDivisionByZero = 11;  // "Division by zero"

// A 32-bit signed whole number whose arithmetic never wraps: an overflow is a runtime error.
class Long {
public:
    constexpr Long() = default;
    constexpr Long(int32_t value) : value_(value) {}
    explicit Long(double value);                         // rounded half to even, checked
    constexpr int32_t Value() const { return value_; }
    explicit operator double() const { return value_; }
    explicit operator float() const { return static_cast<float>(value_); }

    friend Long operator+(Long a, Long b);
    friend Long operator-(Long a, Long b);
    friend Long operator*(Long a, Long b);
    friend Long operator-(Long a);
    Long& operator+=(Long b) { return *this = *this + b; }
    Long& operator-=(Long b) { return *this = *this - b; }
    friend constexpr bool operator==(Long a, Long b) { return a.value_ == b.value_; }
    friend constexpr bool operator!=(Long a, Long b) { return a.value_ != b.value_; }
    friend constexpr bool operator<(Long a, Long b) { return a.value_ < b.value_; }
    friend constexpr bool operator>(Long a, Long b) { return a.value_ > b.value_; }
    friend constexpr bool operator<=(Long a, Long b) { return a.value_ <= b.value_; }
    friend constexpr bool operator>=(Long a, Long b) { return a.value_ >= b.value_; }

private:
    int32_t value_ = 0;
};

// Whole-number conversions: halves go to the even neighbour; out of range is an overflow.
Long CLng(double value);
double RoundHalfEven(double value);
// Integer division of the runtime: both operands made whole (half to even), the quotient
// truncated toward zero. Division by zero is the runtime's error 11.
Long IntDiv(double dividend, double divisor);
// Largest whole number not above the value, as the runtime's Int function.
double Int(double value);

// The numeric value at the start of a text: leading blanks skipped, then an optional sign,
// digits, a fraction and an exponent, stopping at the first character that cannot continue a
// decimal number; 0 when there is none. Infinite results stay infinite.
double Val(const std::string& text);
// Decimal text of a number: a blank before a non-negative one ("signed with a blank") or plain.
std::string Str(Long value);
std::string CStr(Long value);

// A loosely typed numeric argument: takes whole numbers, Long and floating point alike.
class Numeric {
public:
    constexpr Numeric(int value) : value_(value) {}
    constexpr Numeric(double value) : value_(value) {}
    constexpr Numeric(float value) : value_(value) {}
    Numeric(Long value) : value_(value.Value()) {}
    constexpr double Value() const { return value_; }

private:
    double value_;
};

// A fixed table indexed First..Last; an index outside is a runtime error.
template <class T, int First, int Last>
class Table {
public:
    T& operator()(Long index) { return items_[Slot(index)]; }
    const T& operator()(Long index) const { return items_[Slot(index)]; }
    static constexpr int Count = Last - First + 1;

private:
    static int Slot(Long index)
    {
        if (index.Value() < First || index.Value() > Last)
            RaiseRuntimeError(ErrSubscript, "Subscript out of range");
        return index.Value() - First;
    }
    T items_[Count] = {};
};
