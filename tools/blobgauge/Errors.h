// The two kinds of failure the tool reports: a usage error (exit 2) names the offending argument;
// a data error (exit 1) names the file or the data that could not be processed.
#pragma once

#include "TqPipeline.h"

namespace blobgauge {

using tqpipe::DataError;
using tqpipe::UsageError;

constexpr int kExitDataError = 1;
constexpr int kExitUsageError = 2;

}  // namespace blobgauge
