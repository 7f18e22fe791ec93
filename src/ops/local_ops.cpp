/*
 * Carries out commands on the local store: importing a contact's key, removing a server's pin, and
 * writing or reading a backup. Each takes the store from its caller, passes the work on to the
 * store or the backup functions, and turns their Error into a status text through `failed`. Errors
 * from writing a file are texts already and only get the path put in front.
 */
#include <charconv>
#include <filesystem>

#include "address.hpp"
#include "atomic_file.hpp"
#include "backup.hpp"
#include "crypto.hpp"
#include "operations.hpp"
#include "times.hpp"

namespace ops {
namespace {

tl::unexpected<std::string> failed(Error error) { return tl::unexpected(explain(std::move(error))); }

// "+7000" and "7000" are ports; anything else falls back to the default.
uint16_t port_or_default(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits must fill the whole text and fit a port: "70x", "70000" and a lone "+" all give the
  // default.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) {
    return address::DEFAULT_PORT;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

std::string imported_text(const ImportedContact& imported) {
  return "imported " + address::shown(imported.address) + " (verified)" +
         (imported.replaced ? ", replacing a different key on record" : "");
}

// The user pasted this key on purpose, so it replaces whatever is on record; the result
// says when it did.
Outcome<ImportedContact> import_contact(Store& store, std::string_view text) {
  auto address = Address::parse(text);
  if (!address) {
    return failed(address.error());
  }
  // An address may parse without carrying a key, and then there is nothing to put on record.
  if (!address->identity) {
    return tl::unexpected(std::string("import needs a self-certifying vesk:// address carrying a key"));
  }
  const std::string short_form = address->short_form();
  // A damaged record (a key of the wrong length) is replaced like any other.
  auto before = store.contact(short_form);
  // True when the record could not be read or holds another key; false when there was none or the
  // key is the same. It has to be worked out before the save below overwrites the record.
  const bool replaced = !before || (*before && (*before)->identity != *address->identity);
  if (auto saved = store.save_contact(short_form, *address->identity, true); !saved) {
    return failed(saved.error());
  }
  return ImportedContact{short_form, crypto::b32(*address->identity), replaced};
}

// Splits at the last colon: "example.org:7000" is that host with port 7000, and without a colon
// the whole text is the host on the default port.
Outcome<void> unpin(Store& store, std::string_view server) {
  const size_t colon = server.rfind(':');
  const std::string_view host = colon == std::string_view::npos ? server : server.substr(0, colon);
  const uint16_t port =
      colon == std::string_view::npos ? address::DEFAULT_PORT : port_or_default(server.substr(colon + 1));
  if (auto removed = store.unpin_server(host, port); !removed) {
    return failed(removed.error());
  }
  return {};
}

// Writes the backup to `path` and hands the same text back, so the caller need not read the file
// again.
Outcome<std::string> export_backup_to(Store& store, const Secret32& seed, const std::string& path) {
  auto text = backup::export_text(store, seed);
  if (!text) {
    return failed(text.error());
  }
  if (auto written = replace_file(path, as_bytes(*text), 0600); !written) {
    return tl::unexpected(path + ": " + written.error());
  }
  return std::move(*text);
}

// Names the file by the current Unix time in seconds, such as "tessary-backup-1700000000.brolk" in
// `data_dir`, and answers the path with the text.
Outcome<std::pair<std::string, std::string>> export_backup(Store& store, const Secret32& seed,
                                                           const std::string& data_dir) {
  const std::string path =
      (std::filesystem::path(data_dir) / ("tessary-backup-" + std::to_string(store::now()) + ".brolk")).string();
  auto text = export_backup_to(store, seed, path);
  if (!text) {
    return tl::unexpected(std::move(text.error()));
  }
  return std::pair{path, std::move(*text)};
}

// Named by UTC date, unlike the seconds export_backup uses: 1700000000 falls on 14 November 2023,
// and other times on that day give the same name.
std::string backup_file_name(uint64_t now_seconds) {
  return "tessary-backup-" + utc_date(static_cast<int64_t>(now_seconds)) + ".brolk";
}

// Answers the import's summary as text, ready to be shown as a status.
Outcome<std::string> import_backup(Store& store, const Secret32& seed, std::string_view text) {
  auto summary = backup::import_text(store, seed, text);
  if (!summary) {
    return failed(summary.error());
  }
  return summary->text();
}

}  // namespace ops
