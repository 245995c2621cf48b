// The page's own scheme and what the view may do: app://main/ serves the embedded files
// with a strict content policy; the view never leaves it, opens windows, saves
// downloads, or offers more of its context menu than editing.
#include <libsoup/soup.h>

#include "platform/gtk_shell/shell_window.hpp"

namespace lq::shell {

namespace {

// Inline styles stay allowed: Svelte writes style attributes (the drop-target marking is one).
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace

// Media only from the window's own media server, none without one.
std::string contentSecurityPolicy(const std::string& mediaOrigin) {
  return std::string(kContentSecurityPolicy) + "; media-src " + (mediaOrigin.empty() ? "'none'" : mediaOrigin);
}

namespace {

#if !defined(LQ_DEVELOPER)
// Only editing survives: no reload, inspector, navigation, or opening and saving links.
// True when nothing is left to show.
bool trimContextMenu(WebKitContextMenu* menu) {
  // The list walked here belongs to the menu, and removing an item frees its node. So unwanted
  // items are only collected in the loop and removed once the walk is over.
  std::vector<WebKitContextMenuItem*> drop;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        break;
      default:
        // Separators have no stock action of their own and land in this branch too. They are kept
        // for now, because which of them are superfluous shows only after the other items are
        // gone.
        if (!webkit_context_menu_item_is_separator(item)) drop.push_back(item);
    }
  }
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  // Separators left at either end or side by side.
  bool lastWasSeparator = true;
  std::vector<WebKitContextMenuItem*> seps;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    bool sep = webkit_context_menu_item_is_separator(item);
    // The flag starts out true, so a separator at the very top counts as following another one.
    // For separator, Copy, separator, separator, Paste the loop marks the first and the fourth
    // entry.
    if (sep && lastWasSeparator) seps.push_back(item);
    lastWasSeparator = sep;
  }
  GList* last = g_list_last(webkit_context_menu_get_items(menu));
  // The loop may already have marked the last entry. The comparison with seps.back() keeps it from
  // being listed, and then removed, a second time.
  if (last && webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(last->data)) &&
      (seps.empty() || seps.back() != last->data)) {
    seps.push_back(WEBKIT_CONTEXT_MENU_ITEM(last->data));
  }
  for (auto* item : seps) webkit_context_menu_remove(menu, item);
  // onContextMenu returns this value to WebKit, where true suppresses the menu, so an empty popup
  // does not appear.
  return webkit_context_menu_get_n_items(menu) == 0;
}
#endif

}  // namespace

bool isOwnOrigin(const char* uri) {
  std::string_view u = uri ? uri : "";
  return u == kOrigin || u.starts_with(kRoot);
}

// WebKit keeps the bare window pointer for serveScheme, with no destroy notification, so the
// window has to outlive the context's use of the scheme. The download handler sits on the context,
// not on one view, and cancels each download as it starts.
void ShellWindow::servePage(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, serveScheme, this, nullptr);
  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* dl, gpointer) { webkit_download_cancel(dl); }),
                   nullptr);
}

void ShellWindow::connectPolicy(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), this);
}

void ShellWindow::serveScheme(WebKitURISchemeRequest* req, gpointer p) {
  auto* self = static_cast<ShellWindow*>(p);
  guarded("serving the page", [&] {
    std::string_view uri = webkit_uri_scheme_request_get_uri(req);
    const char* rawPath = webkit_uri_scheme_request_get_path(req);
    std::string path = rawPath && *rawPath ? rawPath : "/";
    const EmbeddedFile* file = nullptr;
    if (uri.starts_with(kRoot) || uri == kOrigin) {
      // A folder address stands for its index page: "/" becomes "/index.html" and is looked up as
      // "index.html", since the embedded names carry no leading slash.
      if (path.ends_with('/')) path += "index.html";
      file = self->page_.find(std::string_view(path).substr(1));
    }
    if (!file) {
      // The format needs a terminated string, which a string_view does not promise, hence the
      // copy. WebKit does not take over the error, so it is freed here after the call.
      GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", std::string(uri).c_str());
      webkit_uri_scheme_request_finish_error(req, err);
      g_error_free(err);
      return;
    }
    // The stream reads the embedded bytes in place and has no function to free them. They must
    // stay valid and unmoved in page_ until WebKit has finished reading.
    GInputStream* in = g_memory_input_stream_new_from_data(file->data.data(), static_cast<gssize>(file->data.size()), nullptr);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(in, static_cast<gint64>(file->data.size()));
    // Taken from the path after index.html was added, so that "/" is served under the type of the
    // index page.
    const std::string type = mimeType(path);
    webkit_uri_scheme_response_set_status(resp, 200, "OK");
    webkit_uri_scheme_response_set_content_type(resp, type.c_str());
    // Given headers replace the response's own, Content-Type included.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", self->contentSecurityPolicy_.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The response takes ownership of the headers, which is why only the response and the stream
    // are released below.
    webkit_uri_scheme_response_set_http_headers(resp, headers);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(in);
  });
}

// Returning TRUE tells WebKit that the decision has been made here; FALSE leaves it to WebKit's
// default handling. Each branch that calls use or ignore must therefore set handled as well.
gboolean ShellWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
  gboolean handled = FALSE;
  guarded("deciding a navigation", [&] {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (isOwnOrigin(uri)) {
          webkit_policy_decision_use(d);
        } else {
          webkit_policy_decision_ignore(d);
        }
        handled = TRUE;
        break;
      }
      // Refused whatever the address, the page's own included: window.open and links that target a
      // new window get nothing.
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(d);
        handled = TRUE;
        break;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        // What the view cannot show it would save to disk; the page never writes files.
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(d))) {
          webkit_policy_decision_ignore(d);
          handled = TRUE;
        }
        break;
    }
  });
  // Still FALSE for a response whose type the view can show, so WebKit loads it as usual.
  return handled;
}

gboolean ShellWindow::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
#if defined(LQ_DEVELOPER)
  (void)menu;
  return FALSE;
#else
  gboolean suppress = FALSE;
  guarded("context menu", [&] { suppress = trimContextMenu(menu); });
  return suppress;
#endif
}

}  // namespace lq::shell
