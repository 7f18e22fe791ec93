#pragma once

#include "drive_support.hpp"

namespace gui_test {

// A new identity from the first page to the empty Inbox, through the widgets only: created,
// its seed shown once and confirmed, the server's key learnt and pinned, the name registered.
// In the screenshot mode, and unless told not to, a picture of each page on the way.
void sign_up_in_window(Running& r, const LocalServer& local, bool with_pictures = true);

}  // namespace gui_test
