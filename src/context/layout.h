#pragma once
// The folder layout of the context table job, for the job and for everyone
// who lays out or reads an account's files (the tool, its demo, tests,
// benchmarks):
//   <base>accounts/main_accounts/<account>/<library>/datasets/ds1_core/
// holding the vocabulary, the corpus sample and the context table.

#include <string>
#include <string_view>

namespace gk::context {

inline constexpr char kVocabularyFile[] = "most_common_words.txt";
inline constexpr char kSampleFile[] = "bow0.txt";
inline constexpr char kTableFile[] = "bg.txt";

// An account or library name is one plain folder name: not empty, not "."
// or "..", no '/' (it must not lead out of the layout or into another's).
inline bool is_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The folder that holds every library of one account under base (which
// ends in '/'), ending in '/'.
inline std::string account_folder(std::string_view base, std::string_view account) {
  std::string folder(base);
  folder += "accounts/main_accounts/";
  folder += account;
  folder += '/';
  return folder;
}

// The folder of one library of one account under base, ending in '/'.
inline std::string dataset_folder(std::string_view base, std::string_view account, std::string_view library) {
  std::string folder = account_folder(base, account);
  folder += library;
  folder += "/datasets/ds1_core/";
  return folder;
}

}  // namespace gk::context
