#pragma once

#include <filesystem>
#include <functional>

#include "local_files.hpp"
#include "operations.hpp"
#include "search.hpp"

// The rows of one folder read straight from the mail index file, oldest first, as tessary-cli
// prints them: nothing is opened and no list is built, so the first row comes at once however
// large the mailbox. Only while the file holds exactly the store's messages (its mark is the
// store's); otherwise nothing is visited, and the caller builds the lists (MailIndex), which
// brings the file up to date.
namespace ops {

// The rows of `folder` (not Drafts) that `query` matches (all of them without one), each as
// the lists would show it. Answers whether the file could be used; a missing file is not
// made here, as the lists that the caller then builds make it.
[[nodiscard]] Outcome<bool> index_rows(Store& store, const Secret32& seed, const std::filesystem::path& index_path,
                                       const ReadSet& read, Folder folder, const SearchQuery* query,
                                       const std::function<void(const Row&)>& visit);

}  // namespace ops
