#pragma once
// The library's error value: an own text plus an optional chain of causes. Inside the
// library every fallible operation returns Result<T>; exceptions never cross a component
// boundary.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace halcyn {

class Error {
  public:
    Error() = default;
    explicit Error(std::string text) : text_(std::move(text)) {}

    // The error's own text, without its causes.
    const std::string& text() const { return text_; }
    // The causes, outermost first, each already flattened to text.
    const std::vector<std::string>& causes() const { return causes_; }

    // Appends `cause` (its own text, then its causes) below this error's chain.
    Error& caused_by(const Error& cause) & {
        causes_.push_back(cause.text_);
        causes_.insert(causes_.end(), cause.causes_.begin(), cause.causes_.end());
        return *this;
    }
    Error&& caused_by(const Error& cause) && { return std::move(caused_by(cause)); }
    Error& caused_by(std::string cause) & {
        causes_.push_back(std::move(cause));
        return *this;
    }
    Error&& caused_by(std::string cause) && { return std::move(caused_by(std::move(cause))); }

    // "outer: cause: cause" - the form used wherever a whole chain is logged or raised.
    std::string full() const {
        std::string out = text_;
        for (const auto& c : causes_) {
            out += ": ";
            out += c;
        }
        return out;
    }

    friend bool operator==(const Error&, const Error&) = default;

  private:
    std::string text_;
    std::vector<std::string> causes_;
};

// A Result that is ignored hides a failure, so the type is [[nodiscard]]: a caller that
// really has nothing to do with an error says so with a cast to void.
template <class T = void>
class [[nodiscard("it may hold an error")]] Result : public std::expected<T, Error> {
    using Base = std::expected<T, Error>;

  public:
    using Base::Base;
    Result() = default;
    Result(const Base& other) : Base(other) {}
    Result(Base && other) : Base(std::move(other)) {}
};

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected<Error>(Error(std::move(text)));
}
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
    return std::unexpected<Error>(Error(fmt::format(format, std::forward<Args>(args)...)));
}

}  // namespace halcyn
