// One way to say that something failed, for every layer below the front ends: a code and one line
// for the user. As a failure passes up a layer, that layer may put what it was doing in front of
// the line ("flash history /var/lib/...: can't open ..."). Nothing below the front ends prints one:
// it is returned (or handed to the NoticeSink its caller gave), and each front end writes it in
// its own way, after its own name.
#pragma once

#include <cassert>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace teskaro {

class Error {
public:
    Error() = default;
    // line: what went wrong and what to do about it; code: the failing layer's own number for
    // the failure, 0 when it has none (see Code).
    explicit Error(std::string line, int code = 0) : message_(std::move(line)), code_(code) {}

    // The failing layer's number for the failure, which each layer names where it says what it
    // returns: the system's error number (errno) where a system call failed (files, transports,
    // logind's calls), SQLite's primary result code from the flash history. 0 when the layer had
    // none to give (its own refusal). Read it only knowing which layer the error came from.
    [[nodiscard]] int Code() const { return code_; }
    // The whole line, context first.
    [[nodiscard]] const std::string& Message() const { return message_; }

    // The same error after what the caller was doing: "CONTEXT: MESSAGE". An empty context
    // leaves it as it is.
    [[nodiscard]] Error Within(std::string_view context) const& {
        Error copy = *this;
        return std::move(copy).Within(context);
    }
    [[nodiscard]] Error Within(std::string_view context) && {
        if (!context.empty()) message_ = std::string(context) + ": " + message_;
        return std::move(*this);
    }

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::string message_;
    int code_ = 0;
};

// What a function that returns nothing gives back: nothing when all went well, the error when not.
using MaybeError = std::optional<Error>;

// What a function gives back: its value, or the error that kept it from having one.
template <class T>
class Expected {
public:
    Expected(T value) : held_(std::in_place_index<0>, std::move(value)) {}
    Expected(Error error) : held_(std::in_place_index<1>, std::move(error)) {}

    [[nodiscard]] bool HasValue() const { return held_.index() == 0; }
    explicit operator bool() const { return HasValue(); }

    [[nodiscard]] T& Value() & {
        assert(HasValue());
        return std::get<0>(held_);
    }
    [[nodiscard]] const T& Value() const& {
        assert(HasValue());
        return std::get<0>(held_);
    }
    [[nodiscard]] T&& Value() && {
        assert(HasValue());
        return std::get<0>(std::move(held_));
    }
    T& operator*() & { return Value(); }
    const T& operator*() const& { return Value(); }
    T* operator->() { return &Value(); }
    const T* operator->() const { return &Value(); }

    // The error, when there is no value.
    [[nodiscard]] const Error& Problem() const {
        assert(!HasValue());
        return std::get<1>(held_);
    }
    // The error alone: nothing when there is a value.
    [[nodiscard]] MaybeError AsMaybeError() const {
        if (HasValue()) return std::nullopt;
        return std::get<1>(held_);
    }

private:
    std::variant<T, Error> held_;
};

// Where a layer that goes on after a problem hands the line about it (a trace that can't be
// written, a drive's firmware that can't be kept): the front end that made the layer gives it
// and writes the line as its own. Called on whichever thread met the problem.
using NoticeSink = std::function<void(const Error&)>;

}  // namespace teskaro
