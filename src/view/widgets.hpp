#pragma once

#include <adwaita.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gobject_ref.hpp"
#include "mail_hits.hpp"
#include "mail_store.hpp"
#include "row_pool.hpp"
#include "sender.hpp"

namespace view {

// A handle on every widget that rendering changes after the window is built. The window owns
// the tree; these are extra references, released with the record. Fields of a page stay
// empty until that page's builder has filled them.
struct TessaryWidgets {
  // The frame: title bar, sidebar, pages and status bar.
  Ref<GtkWindow> window;
  Ref<AdwWindowTitle> window_title;
  Ref<GtkMenuButton> menu_button;             // the primary menu
  Ref<GSimpleActionGroup> menu_actions;       // its actions, "win.*"
  Ref<GtkPaned> outer_pane;                   // the sidebar beside the pages
  Ref<GtkPaned> sidebar;                      // shown only where mail, contacts and settings can be reached
  std::array<Ref<GtkLabel>, 4> count_labels;  // Inbox, Requests, Sent, Drafts
  Ref<GtkListBox> folder_list;
  Ref<GtkListBoxRow> drafts_row;
  Ref<GtkListBox> settings_list;
  Ref<GtkButton> fetch_button;
  Ref<GtkButton> write_button;
  Ref<GtkStack> pages;
  Ref<GtkSpinner> spinner;
  Ref<GtkLabel> status_label;
  Ref<GtkButton> cancel_button;
  Ref<GtkWidget> shown_dialog;  // the confirmation dialog presented now, if any

  // Mail list and reader.
  Ref<GtkWidget> list_side;  // the list with its head and search bar: the mail pane's top
  Ref<GtkStack> list_stack;
  Ref<GtkStack> mail_folders;  // one list per folder, named "0" to "3"
  std::array<Ref<GtkListView>, 4> mail_lists;
  std::array<Ref<GtkSingleSelection>, 4> mail_selections;
  Ref<GtkListView> mail_list;                        // the one shown now
  Ref<GtkSingleSelection> mail_selection;            // and its selection
  std::array<Ref<TessaryMailStore>, 4> mail_stores;  // one per folder, Drafts last
  // Between each store and its selection; the shown folder's shows only the search's hits
  // while the search bar has text.
  std::array<Ref<TessaryMailHits>, 4> mail_hits;
  uint64_t shown_hits = 0;  // the generation of the search hits the shown folder shows; 0: none
  Ref<GtkSearchBar> search_bar;
  Ref<GtkEditable> search_entry;
  Ref<GtkLabel> list_title;                   // the shown folder's name, above the list
  std::shared_ptr<bool> mail_list_rendering;  // set while render moves the selection
  std::shared_ptr<RowPool> row_pool;          // rows the lists let go of, for their next ones
  std::array<uint64_t, 4> mail_stamps{};      // the stamps of the rows each store shows
  Ref<GtkWidget> empty_page;
  Ref<GtkWidget> no_results_page;
  Ref<GtkButton> empty_fetch_button;
  Ref<GtkStack> detail_stack;
  Ref<GtkLabel> detail_title;
  Ref<GtkLabel> detail_caption;
  Ref<GtkLabel> detail_claim;  // a reply-to the signing key does not prove
  Ref<GtkLabel> detail_headers;
  Ref<GtkTextView> detail_text;
  Ref<GtkTextBuffer> detail_buffer;
  Ref<GtkBox> detail_actions;

  // Composer.
  Ref<GtkWidget> compose_to;
  Ref<GtkWidget> compose_subject;
  Ref<GtkListBox> compose_headers;
  Ref<GtkTextBuffer> compose_body;
  Ref<GtkTextView> compose_text;   // the body's view
  bool compose_focus_due = false;  // a composer was loaded: the focus goes in once it shows
  Ref<AdwButtonContent> send_content;

  // Contacts and the own address.
  Ref<GtkLabel> own_address_label;
  Ref<GtkListBox> contact_list;
  Ref<GtkButton> copy_button;
  Ref<GtkMenuButton> qr_button;
  Ref<GtkImage> qr_image;
  // The keyboard asked for the QR code before a card was shown: it opens with the next card.
  std::shared_ptr<bool> qr_due = std::make_shared<bool>(false);

  // Settings.
  std::array<Ref<GtkLabel>, 4> identity_values;  // address, key, fingerprint, rotations
  Ref<AdwPreferencesGroup> offer_group;
  Ref<AdwActionRow> offer_row;
  Ref<AdwPreferencesGroup> pins_group;
  std::vector<Ref<GtkWidget>> pin_rows;  // the rows render added to `pins_group`
  Ref<GtkWidget> timeout_row;
  Ref<AdwComboRow> check_row;  // "Check for new mail"
  Ref<GtkSwitch> notify_inbox_switch;
  Ref<GtkSwitch> notify_requests_switch;
  Ref<GtkLabel> export_label;
  Ref<GtkFileChooserNative> export_chooser;  // open while the model asks where to export

  // Onboarding and sign-up.
  Ref<GtkLabel> seed_label;
  Ref<GtkEditable> seed_entry;  // the restore page's
  Ref<GtkButton> signup_back;
  Ref<GtkButton> signup_register;
  Ref<GtkListBox> signup_offer_list;
  Ref<AdwActionRow> signup_offer_row;

  // Builds the frame and every page inside `window`, connects every signal to `sender` and
  // starts the pane-layout timers.
  static TessaryWidgets create(GtkWindow* window, const Sender& sender);
};

}  // namespace view
