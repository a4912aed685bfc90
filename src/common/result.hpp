#pragma once
// Failures as values: an Error carries a message built from context and an
// optional cause; Result<T> holds either a value or an Error.

#include <cassert>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace common {

class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, Error cause)
        : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }

    // This error wrapped as the cause of a new one with the given context.
    Error context(std::string message) const& { return Error(std::move(message), *this); }
    Error context(std::string message) && { return Error(std::move(message), std::move(*this)); }

    // "message: cause: cause's cause"
    std::string to_string() const {
        std::string text = message_;
        for (const Error* c = cause(); c != nullptr; c = c->cause()) {
            text += ": ";
            text += c->message();
        }
        return text;
    }

    bool operator==(const Error& other) const { return to_string() == other.to_string(); }

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

// The system's text for an errno value (the current one by default).
inline std::string errno_text(int code = errno) { return std::generic_category().message(code); }
inline Error errno_error(int code = errno) { return Error(errno_text(code)); }

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(data_); }
    const T& value() const& { assert(ok()); return std::get<0>(data_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(data_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { assert(!ok()); return std::get<1>(data_); }
    Error&& take_error() { assert(!ok()); return std::get<1>(std::move(data_)); }

    // The error, if any, wrapped with context.
    Result context(std::string message) && {
        if (ok()) return std::move(*this);
        return Result(std::get<1>(std::move(data_)).context(std::move(message)));
    }

private:
    std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { assert(!ok()); return *error_; }
    Error&& take_error() { assert(!ok()); return std::move(*error_); }

    Result context(std::string message) && {
        if (ok()) return {};
        return Result(std::move(*error_).context(std::move(message)));
    }

private:
    std::optional<Error> error_;
};

inline Result<void> success() { return {}; }

}  // namespace common
