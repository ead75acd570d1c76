// The Status of the files' operations in tests: the code of a failure, a
// check that a step the test takes for granted succeeded, and the value an
// operation gives through its last parameter.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "system/status.h"

namespace graffito::testing {

// The code of the Status `operation` returns; 0 when it succeeds.
inline int FailureCode(const std::function<Status()>& operation) { return operation().code(); }

// Success, or a failure that names the Status's code and reason.
inline ::testing::AssertionResult IsOk(const Status& status) {
  if (status.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "failed with " << status.code() << ": " << status.reason();
}

// What `operation` gives through its one parameter (a T*), the test failed
// when it returns a failure.
template <typename T, typename Operation>
T Made(Operation&& operation) {
  T value{};
  EXPECT_TRUE(IsOk(operation(&value)));
  return value;
}

}  // namespace graffito::testing

// A step the test takes for granted: fails the test, naming the failure,
// unless it succeeds.
#define EXPECT_OK(expression) EXPECT_TRUE(::graffito::testing::IsOk(expression))
#define ASSERT_OK(expression) ASSERT_TRUE(::graffito::testing::IsOk(expression))
