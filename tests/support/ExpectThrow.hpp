#pragma once

// The one check of "this call throws RuntimeException (or E) with this
// message". An exception of another type propagates and fails the test.

#include "Quelt/Exception.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace Quelt::test {

// The message of the E `call` throws, or nothing when it returns.
template <typename E = RuntimeException, typename F>
std::optional<std::string> caughtMessage(F &&call) {
    try {
        call();
    } catch (const E &e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// The same with an empty string when the call returns.
template <typename E = RuntimeException, typename F>
std::string thrownMessage(F &&call) {
    return caughtMessage<E>(std::forward<F>(call)).value_or("");
}

// Fails the test unless `call` throws E with exactly `message`.
template <typename E = RuntimeException, typename F>
void expectThrowsMessage(F &&call, const std::string &message) {
    const std::optional<std::string> caught = caughtMessage<E>(std::forward<F>(call));
    if (!caught)
        ADD_FAILURE() << "expected exception: " << message;
    else
        EXPECT_EQ(*caught, message);
}

// Fails the test unless `call` throws E whose message contains `text`.
template <typename E = RuntimeException, typename F>
void expectThrowsContaining(F &&call, const std::string &text) {
    const std::optional<std::string> caught = caughtMessage<E>(std::forward<F>(call));
    if (!caught)
        ADD_FAILURE() << "expected exception containing: " << text;
    else
        EXPECT_THAT(*caught, testing::HasSubstr(text));
}

// A number a message prints, and how far its printed form may lie from it
// (scales print exactly; gaps print four significant digits).
struct PrintedNumber {
    PrintedNumber(double v, double tol = 1e-9) : value(v), tolerance(tol) {}
    double value;
    double tolerance;
};

// Whether `message` is `pattern` with every "{}" replaced by a number that
// reads back (strtod) within its tolerance of the next of `numbers`, in
// order. Messages that print computed scales are held to their values this
// way.
inline testing::AssertionResult matchesNumberPattern(const std::string &message,
                                                     const std::string &pattern,
                                                     const std::vector<PrintedNumber> &numbers) {
    std::size_t at = 0;
    std::size_t from = 0;
    for (std::size_t i = 0;; ++i) {
        const std::size_t hole = pattern.find("{}", from);
        const std::string piece =
            pattern.substr(from, hole == std::string::npos ? hole : hole - from);
        if (message.compare(at, piece.size(), piece) != 0)
            return testing::AssertionFailure()
                   << "\"" << message << "\" differs from \"" << pattern << "\" at " << at;
        at += piece.size();
        if (hole == std::string::npos)
            break;
        if (i >= numbers.size())
            return testing::AssertionFailure() << "the pattern has more numbers than given";
        const char *start = message.c_str() + at;
        char *end = nullptr;
        const double read = std::strtod(start, &end);
        if (end == start || !(std::fabs(read - numbers[i].value) <= numbers[i].tolerance))
            return testing::AssertionFailure()
                   << "number " << i << " of \"" << message << "\" is not " << numbers[i].value;
        at += static_cast<std::size_t>(end - start);
        from = hole + 2;
    }
    if (at != message.size())
        return testing::AssertionFailure()
               << "\"" << message << "\" runs on past \"" << pattern << "\"";
    return testing::AssertionSuccess();
}

// Fails the test unless `call` throws E whose message matches `pattern` with
// `numbers` (matchesNumberPattern); returns the message.
template <typename E = RuntimeException, typename F>
std::string expectThrowsPattern(F &&call, const std::string &pattern,
                                const std::vector<PrintedNumber> &numbers) {
    const std::optional<std::string> caught = caughtMessage<E>(std::forward<F>(call));
    if (!caught) {
        ADD_FAILURE() << "expected exception: " << pattern;
        return "";
    }
    EXPECT_TRUE(matchesNumberPattern(*caught, pattern, numbers));
    return *caught;
}

} // namespace Quelt::test
