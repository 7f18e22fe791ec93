#include "name_skeleton.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>
#include <unicode/utf8.h>

#include <memory>

#include "text.hpp"

namespace names {
namespace {

struct SpoofCloser {
  void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
};

// One checker for the process: ICU allows concurrent use of a checker whose settings no
// longer change. Nothing here fails on valid data; a checker that cannot be opened leaves
// the skeleton as the cleaned text, which still folds case, dots and invisible characters.
const USpoofChecker* checker() {
  static const std::unique_ptr<USpoofChecker, SpoofCloser> shared = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<USpoofChecker, SpoofCloser> opened(uspoof_open(&status));
    if (U_FAILURE(status)) {
      opened.reset();
    }
    return opened;
  }();
  return shared.get();
}

void append(std::string& out, char32_t c) {
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool failed = false;
  U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), failed);
  if (!failed) {
    out.append(buffer, static_cast<size_t>(length));
  }
}

// Drops what draws nothing, and lower-cases when asked (host names ignore case).
std::string visible_part(std::string_view text, bool lower) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = text::next_code_point(text, pos).value_or(U'\uFFFD');
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
      continue;
    }
    append(out, lower ? static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))) : c);
  }
  return out;
}

// Compatibility forms (a fullwidth "１") draw like their plain twins, and case does not
// matter in a host; the confusable data leaves both to this step.
std::string folded(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status) || fold == nullptr) {
    return text;
  }
  const icu::UnicodeString normalized = fold->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) {
    return text;
  }
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

std::string confusable_skeleton(const std::string& text) {
  const USpoofChecker* spoof = checker();
  if (spoof == nullptr || text.empty()) {
    return text;
  }
  std::string out(text.size() * 4 + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uspoof_getSkeletonUTF8(spoof, 0, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(length), '\0');
    status = U_ZERO_ERROR;
    length = uspoof_getSkeletonUTF8(spoof, 0, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                    static_cast<int32_t>(out.size()), &status);
  }
  if (U_FAILURE(status)) {
    return text;
  }
  out.resize(static_cast<size_t>(length));
  return out;
}

// The port, when the host part ends in ":digits".
size_t port_start(std::string_view host) {
  const size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == host.size()) {
    return host.size();
  }
  for (size_t i = colon + 1; i < host.size(); ++i) {
    if (host[i] < '0' || host[i] > '9') {
      return host.size();
    }
  }
  return colon;
}

}  // namespace

std::string skeleton(std::string_view short_form) {
  const size_t at = short_form.rfind('@');
  const std::string_view user = at == std::string_view::npos ? short_form : short_form.substr(0, at);
  const std::string_view host_port = at == std::string_view::npos ? std::string_view() : short_form.substr(at + 1);
  const size_t port_at = port_start(host_port);
  std::string host = confusable_skeleton(folded(visible_part(host_port.substr(0, port_at), true)));
  if (host.ends_with('.')) {
    host.pop_back();
  }
  // The user part is plain lower-case ASCII by the address syntax, where "a1ice" and "alice"
  // are two people; only what slipped past that rule is cleaned.
  std::string out = visible_part(user, false);
  if (at != std::string_view::npos) {
    out += '@';
    out += host;
    out += host_port.substr(port_at);
  }
  return out;
}

}  // namespace names
