// Suggestions for a mistyped subcommand or option: "blobgauge measur" asks whether "measure" was
// meant, "--treshold" whether "--threshold" was.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace blobgauge {

// The candidate nearest to `word`, ignoring case, when it is near enough to be a typing slip:
// at most one edit (insertion, deletion, substitution, swap of neighbours) per three letters, or
// the only candidate that begins with the word (of three letters or more). Empty otherwise.
std::string Nearest(const std::string& word, const std::vector<std::string>& candidates);

// For a command line that failed to parse: "unknown subcommand "measur"; did you mean "measure"?"
// or the same for the first unknown long option of the subcommand. Empty when no word is unknown
// or none is near.
std::string Suggestion(CLI::App& app, const std::vector<std::string>& args);

}  // namespace blobgauge
