// Properties: read like a field, written like a field, backed by the window they belong to.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

// Holds no value of its own: a read calls the getter and a write calls the setter, so a plain
// assignment can run whatever code the owner put there.
template <class T>
class Property {
public:
    Property(std::function<T()> get, std::function<void(T)> set)
        : get_(std::move(get)), set_(std::move(set)) {}
    Property(const Property&) = delete;
    // Copies the value, not the closures, so each property stays bound to its own owner.
    Property& operator=(const Property& other) { set_(other.get_()); return *this; }
    Property& operator=(T value) { set_(std::move(value)); return *this; }
    // Takes types without an implicit conversion to T, such as Long into a Single.
    template <class U, class = std::enable_if_t<!std::is_convertible_v<U, T>>>
    Property& operator=(U value) { set_(static_cast<T>(value)); return *this; }
    operator T() const { return get_(); }
    T operator()() const { return get_(); }
    template <class U>
    friend bool operator==(const Property& property, const U& value) { return property.get_() == value; }
    template <class U>
    friend bool operator!=(const Property& property, const U& value) { return !(property == value); }

private:
    std::function<T()> get_;
    std::function<void(T)> set_;
};
