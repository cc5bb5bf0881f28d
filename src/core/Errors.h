// The failures the model reports. Each carries the text the user reads.
#pragma once

#include <stdexcept>
#include <string>

namespace orvanta {

// Base of the model's failures. Message() is the whole text, even where a field's
// text holds a NUL character that what() would stop at.
class EModelError : public std::runtime_error {
public:
    explicit EModelError(const std::string& message) : std::runtime_error(message), Message_(message) {}
    const std::string& Message() const { return Message_; }

private:
    std::string Message_;
};

// A parameter text that is not an integer.
class EConvertError : public EModelError {
public:
    using EModelError::EModelError;
};

// A real divided by zero ("die with age :" of 0).
class EZeroDivide : public EModelError {
public:
    EZeroDivide() : EModelError("Floating point division by zero") {}
};

}  // namespace orvanta
