// The two kinds of failure the tool reports: a usage error (exit 2) names the offending argument;
// a data error (exit 1) names the file or the data that could not be processed.
#pragma once

#include <stdexcept>
#include <string>

namespace blobgauge {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr int kExitDataError = 1;
constexpr int kExitUsageError = 2;

}  // namespace blobgauge
