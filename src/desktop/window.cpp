#include "desktop/window.hpp"

#include <filesystem>
#include <memory>
#include <optional>

#include "desktop/launcher.hpp"

namespace hv::desktop {

namespace {

// The name of the script message channel the page-side bridge object posts to.
constexpr const char* CHANNEL = "halvenor";

// Injected into the local server's pages before their own scripts run: the bridge as two
// promise-returning calls. A page that reads window.halvenorBridge gets true or false back,
// never an exception.
constexpr const char* BRIDGE_SCRIPT = R"js(
(function () {
  var channel = window.webkit && window.webkit.messageHandlers &&
                window.webkit.messageHandlers.halvenor;
  if (!channel) return;
  function call(op, arg) {
    var message = { op: op, arg: (arg === undefined || arg === null) ? null : String(arg) };
    return channel.postMessage(message).then(function (r) { return r === true; },
                                             function () { return false; });
  }
  Object.defineProperty(window, "halvenorBridge", {
    value: Object.freeze({
      open_report: function (id) { return call("open_report", id); },
      open_url: function (url) { return call("open_url", url); }
    }),
    writable: false, configurable: false, enumerable: false
  });
})();
)js";

struct WindowState {
    HvWindowHost host;
    std::string origin;  // http://127.0.0.1:port
    WebKitWebView* view = nullptr;
};

bool is_local(const WindowState& s, const char* uri) { return uri && within(uri, s.origin); }

std::optional<std::string> text_property(JSCValue* object, const char* name) {
    if (!jsc_value_is_object(object)) return std::nullopt;
    JSCValue* v = jsc_value_object_get_property(object, name);
    std::optional<std::string> out;
    if (jsc_value_is_string(v)) {
        char* s = jsc_value_to_string(v);
        out = s;
        g_free(s);
    }
    g_object_unref(v);
    return out;
}

// One bridge call from a page: {op, arg} in, a boolean back. Calls from any page that is not
// the local server's are refused.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* s = static_cast<WindowState*>(data);
    const bool from_local_page = is_local(*s, webkit_web_view_get_uri(s->view));
    const auto op = text_property(message, "op");
    const auto arg = text_property(message, "arg");
    bool result = false;
    const char* text = arg ? arg->c_str() : nullptr;
    if (from_local_page && op == "open_report") result = s->host.open_report(s->host.bridge, text);
    if (from_local_page && op == "open_url") result = s->host.open_url(s->host.bridge, text);
    JSCValue* answer = jsc_value_new_boolean(jsc_value_get_context(message), result);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

// Only the local server's pages load inside the window, and no new windows open: a page sends
// its links to the maker's site through the bridge's open_url instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* s = static_cast<WindowState*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_local(*s, uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

WebKitWebContext* private_context() {
    // Nothing the pages hold (uploads, cookies, caches) is written to disk: the session lives in
    // memory, and the folders it names are in the system's temporary directory.
    const auto base = webview_folder();
    WebKitWebsiteDataManager* data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "is-ephemeral", TRUE, "base-data-directory",
        (base / "data").c_str(), "base-cache-directory", (base / "cache").c_str(), nullptr));
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The window saves no files: a report opens through the bridge, so a download is cancelled
    // before it writes anything.
    g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer) {
                         webkit_download_cancel(d);
                     }),
                     nullptr);
    return context;
}

void apply_background(GtkWidget* window, WebKitWebView* view) {
    GdkRGBA colour;
    gdk_rgba_parse(&colour, WINDOW_BACKGROUND);
    webkit_web_view_set_background_color(view, &colour);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = std::string("window { background-color: ") + WINDOW_BACKGROUND + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

}  // namespace

std::filesystem::path webview_folder() { return std::filesystem::temp_directory_path() / "halvenor_webview"; }

bool open_display() {
    // The web view's media framework keeps a plug-in cache; it goes with the view's other folders
    // instead of the user's home folder. Set before any thread starts, as the environment must be.
    g_setenv("GST_REGISTRY", (webview_folder() / "media-plugins.bin").c_str(), FALSE);
    return gtk_init_check(nullptr, nullptr);
}

Window open_window(const HvWindowHost& host) {
    auto* state = new WindowState{host, "http://" + std::string(LOOPBACK) + ":" + std::to_string(host.port)};

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The pattern names the host only; the handler checks the port too.
    const std::string pages = "http://" + std::string(LOOPBACK) + "/*";
    const char* allow[] = {pages.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, CHANNEL, nullptr);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + CHANNEL).c_str(),
                     G_CALLBACK(on_bridge_message), state);

    WebKitWebContext* context = private_context();
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_object_unref(content);

    state->view = view;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), WINDOW_TITLE);
    gtk_window_set_default_size(GTK_WINDOW(window), WINDOW_WIDTH, WINDOW_HEIGHT);
    GdkGeometry minimum{};
    minimum.min_width = WINDOW_MIN_WIDTH;
    minimum.min_height = WINDOW_MIN_HEIGHT;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    apply_background(window, view);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_object_set_data_full(G_OBJECT(window), "halvenor-state", state,
                           [](gpointer p) { delete static_cast<WindowState*>(p); });
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                         if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     nullptr);

    webkit_web_view_load_uri(view, (state->origin + "/").c_str());
    gtk_widget_show_all(window);
    return {window, view};
}

void run_window(const HvWindowHost& host) {
    open_window(host);
    gtk_main();
}

}  // namespace hv::desktop
