// The failures the model reports. Each carries the text the user reads.
#pragma once

#include <stdexcept>
#include <string>

namespace orvanta {

// Base of the failures the user is told of. Message() is the whole text, even where a field's
// text holds a NUL character that what() would stop at.
class EOrvantaError : public std::runtime_error {
public:
    explicit EOrvantaError(const std::string& message) : std::runtime_error(message), Message_(message) {}
    const std::string& Message() const { return Message_; }

private:
    std::string Message_;
};

// A parameter text that is not an integer.
class EConvertError : public EOrvantaError {
public:
    using EOrvantaError::EOrvantaError;
};

// A real divided by zero ("die with age :" of 0).
class EZeroDivide : public EOrvantaError {
public:
    EZeroDivide() : EOrvantaError("Floating point division by zero") {}
};

// A field map that cannot be run: a size out of range or parts that do not
// fit together (FieldMap.h). The message says which.
class EFieldMapError : public EOrvantaError {
public:
    explicit EFieldMapError(const std::string& reason) : EOrvantaError("field map: " + reason) {}
};

}  // namespace orvanta
