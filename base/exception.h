// Error classes of the runtime. Every failure that is not a network result is one of
// these; the toolkit's handler boundary catches `Exception` and shows the standard
// error report. Any thread may construct and throw them.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvik {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message), message_(message) {}
  // The whole message; what() would end at an embedded NUL.
  const std::string& Message() const { return message_; }

 private:
  std::string message_;
};

// The message of any error: the whole text for ours, what() for the others.
std::string MessageOf(const std::exception& e);

// Replaces the one "%s" in `format` by `arg` (the runtime's message formats carry exactly one).
std::string FormatMessage(std::string_view format, std::string_view arg);

#define TOLVIK_EXCEPTION_CLASS(Name, Base)                                  \
  class Name : public Base {                                                \
   public:                                                                  \
    explicit Name(const std::string& message) : Base(message) {}            \
  }

TOLVIK_EXCEPTION_CLASS(EConvertError, Exception);   // text is not a number
TOLVIK_EXCEPTION_CLASS(EStreamError, Exception);
TOLVIK_EXCEPTION_CLASS(EFOpenError, EStreamError);  // "Unable to open file \"%s\""
TOLVIK_EXCEPTION_CLASS(EFCreateError, EStreamError);  // "Unable to create file \"%s\""
TOLVIK_EXCEPTION_CLASS(EInOutError, Exception);     // a write failed part-way
TOLVIK_EXCEPTION_CLASS(EThread, Exception);         // "Thread creation error: %s"
TOLVIK_EXCEPTION_CLASS(EInvalidGraphic, Exception);  // GIF decoder errors

#undef TOLVIK_EXCEPTION_CLASS

}  // namespace tolvik
