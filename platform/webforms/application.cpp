#include "platform/webforms/application.h"

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <stdexcept>
#include <system_error>

#include "platform/http/contenttype.h"
#include "platform/http/pathresolve.h"
#include "platform/text/encoding.h"
#include "platform/text/escape.h"
#include "platform/webforms/protocol.h"

namespace kalvora::webforms {

using http::THttpRequest;
using http::THttpResponse;

extern const char* const kWebFormsScript;  // webforms_js.cpp, made from webforms.js

namespace detail {

std::string Gzip(std::string_view bytes, int level) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: deflateInit2 failed");
  std::string out(deflateBound(&stream, bytes.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("gzip: deflate failed");
  return out;
}

bool AcceptsGzip(std::string_view value) {
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    std::string item = text::LowerCase(value.substr(start, end - start));
    std::string coding = item.substr(0, item.find(';'));
    coding.erase(0, coding.find_first_not_of(" \t"));
    coding.erase(coding.find_last_not_of(" \t") + 1);
    if (coding == "gzip" || coding == "*") {
      const std::size_t q = item.find("q=");
      if (q == std::string::npos) return true;
      const std::string number = item.substr(q + 2);
      return number.find_first_not_of("0. \t") != std::string::npos;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace detail

bool DefaultSupportedBrowser(std::string_view userAgent) {
  for (const char* mark : {"Gecko", "Safari", "Opera", "OPR/", "MSIE", "Trident/"})
    if (userAgent.find(mark) != std::string_view::npos) return true;
  return false;
}

namespace {

constexpr const char* kPageStyle =
    "body{margin:0}form{margin:0}.wf-caption{font-family:Verdana,Helvetica,Sans-Serif;font-size:9pt;"
    "font-weight:bold;padding:2px 0}tr.wf-click{cursor:pointer}.wf-grid td{border:none}";

std::string PageHead(const std::string& title, const std::string& styleSheet) {
  std::string out =
      "<!DOCTYPE html>\n<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
      "<meta name=\"referrer\" content=\"origin-when-cross-origin\"><title>" +
      text::HtmlEscape(title) + "</title>";
  if (!styleSheet.empty())
    out += "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + text::HtmlEscape(styleSheet) + "\">";
  out += std::string("<style>") + kPageStyle + "</style><script src=\"/webforms.js\"></script></head>";
  return out;
}

// The address of a new start with the parameters of the first one, each encoded anew.
std::string RestartAddress(const std::string& startCommand, std::string_view startQuery) {
  text::TNameValueList pairs;
  text::ParseUrlEncoded(startQuery, pairs);
  std::string address = "/" + startCommand;
  char separator = '?';
  for (const auto& [name, value] : pairs) {
    address += separator + text::UrlEncode(name) + "=" + text::UrlEncode(value);
    separator = '&';
  }
  return address;
}

bool EffectivelyVisible(const TControl& control) {
  for (const TControl* c = &control; c != nullptr; c = c->Parent)
    if (!c->Visible || !c->Enabled) return false;
  return true;
}

// What a user is told whose action on a stale page was not run (see FullEvent).
constexpr const char* kStalePage = "Sidan har ändrats sedan den visades och visas nu på nytt. Gör om ditt val.";

// Whether an asynchronous event is the user's own action; the focus moving into or out of a
// field (also when the browser's tab is left or entered) and timers are not.
bool IsUserAction(const std::string& kind) { return kind != "enter" && kind != "exit" && kind != "timer"; }

// The posted values of the form's visible controls; false when a control refused its value
// (the event is then not run, and the user is told).
constexpr const char* kRefusedValue = "Ogiltigt val i listan.";
bool ApplyValues(TForm& form, const text::TNameValueList& values) {
  bool accepted = true;
  for (const auto& control : form.Controls()) {
    if (!control->TakesValue() || !EffectivelyVisible(*control)) continue;
    const std::optional<std::string> value = values.Find(control->Name());
    accepted = control->SetPostedValue(value.value_or(std::string()), value.has_value()) && accepted;
  }
  return accepted;
}

// The fields of a full post. Pages ask for windows-1252, and the server decodes posts as
// such; a browser that posted UTF-8 all the same says so in the field "_charset_", and its
// fields are read again as UTF-8.
text::TNameValueList PostedFields(const THttpRequest& request) {
  text::TNameValueList fields;
  if (!text::SameText(request.Params().Value("_charset_"), "UTF-8")) {
    // A character that windows-1252 lacks arrives as the reference the browser wrote for it.
    for (const auto& [name, value] : request.Params()) fields.Add(name, text::DecodeUnmappableReferences(value));
    return fields;
  }
  const auto decode = [](std::string_view part) {
    std::string bytes(part);
    for (char& c : bytes)
      if (c == '+') c = ' ';
    bytes = http::PercentDecodeBytes(bytes);
    return text::IsValidUtf8(bytes) ? bytes : text::Cp1252ToUtf8(bytes);
  };
  std::string_view body = request.Body();
  while (!body.empty()) {
    const std::size_t end = std::min(body.find('&'), body.size());
    const std::string_view pair = body.substr(0, end);
    body.remove_prefix(std::min(end + 1, body.size()));
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    fields.Add(decode(pair.substr(0, eq)), eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1)));
  }
  return fields;
}

// Reads again the rows the session's data dropped for the bound on all sessions' rows
// (TSessionData::RestoreCache), as its request begins; a failure (the database gone) is
// told as an alert, as an event's would be, and the forms show what they have.
void RestoreCache(TSession& session) {
  TSessionData* data = session.Data();
  if (data == nullptr) return;
  try {
    data->RestoreCache();
  } catch (const std::exception& error) {
    session.Alert(error.what());
  }
}

// Takes the memory of a session's cached rows as its request ends: declared after the
// request's lease, it runs while the request still holds the session (whose rows are
// therefore never dropped for the bound on all sessions' rows).
class TCacheMeasure {
 public:
  TCacheMeasure(TSessionList& list, TSession& session, std::size_t budget)
      : FList(list), FSession(session), FBudget(budget) {}
  TCacheMeasure(const TCacheMeasure&) = delete;
  TCacheMeasure& operator=(const TCacheMeasure&) = delete;
  ~TCacheMeasure() {
    try {
      const TSessionData* data = FSession.Data();
      FList.Account(FSession, data != nullptr ? data->CachedBytes() : 0, FBudget);
    } catch (...) {}  // only memory for the list of sessions could fail: measured next time
  }

 private:
  TSessionList& FList;
  TSession& FSession;
  std::size_t FBudget;
};

// Why a session has ended, as its user is told (the minutes of the timeout for the idle
// case, which is also the case of an id never known here).
std::string EndedText(TSessionEnd why, long long timeoutMinutes) {
  switch (why) {
    case TSessionEnd::GaveWayToItsAddress:
      return "Sessionen har avslutats: den fick ge plats åt en ny session från samma adress, som redan hade så "
             "många sessioner som servern tillåter.";
    case TSessionEnd::GaveWayToNewcomer:
      return "Sessionen har avslutats: den fick ge plats åt en ny session, då servern redan hade så många "
             "sessioner som den tillåter.";
    case TSessionEnd::IdleOrUnknown: break;
  }
  return "Sessionen har avslutats: den har varit oanvänd i mer än " + std::to_string(timeoutMinutes) +
         " minuter eller finns inte.";
}

}  // namespace

// ---- life -----------------------------------------------------------------------------

TWebApplication::TWebApplication(TWebApplicationOptions options, TWebApplicationHooks hooks)
    : FOptions(std::move(options)), FHooks(std::move(hooks)),
      FClock(FOptions.Clock != nullptr ? *FOptions.Clock : service::SystemClock()),
      FSessions(std::make_unique<TSessionList>(FClock, FOptions.SessionTimeout)) {
  http::THttpServerOptions serverOptions;
  serverOptions.BindAddress = FOptions.BindAddress;
  serverOptions.Port = FOptions.Port;
  serverOptions.ServerName = FOptions.ServerName;
  serverOptions.MaxConnections = FOptions.MaxConnections;
  serverOptions.MaxConnectionsPerAddress = FOptions.MaxConnectionsPerAddress;
  serverOptions.MaxHandlersPerAddress = FOptions.MaxRequestsPerAddress;
  // A burst of connections beyond the listen queue is dropped by the kernel, and each
  // such client tries again only after a second: a queue of 1024 (bounded by the
  // kernel's somaxconn) takes them.
  serverOptions.ListenQueue = 1024;
  serverOptions.DefaultContentType = "text/html; charset=windows-1252";
  serverOptions.OnDrainLimit = FHooks.OnDrainLimit;
  const auto handler = [this](const THttpRequest& request, THttpResponse& response) { Handle(request, response); };
  FServer = std::make_unique<http::THttpServer>(serverOptions, handler);
  FSecureServer = std::make_unique<http::THttpServer>(serverOptions, handler);
}

TWebApplication::~TWebApplication() { Stop(); }

void TWebApplication::Start() {
  FServer->Options().Port = FOptions.Port;
  FServer->Options().BindAddress = FOptions.BindAddress;
  FServer->Start();
  FSessions->StartReaper(FOptions.ReaperInterval);
}

void TWebApplication::StartSecure() {
  if (FOptions.SecurePort == 0) return;
  FSecureServer->Options().Port = FOptions.SecurePort;
  FSecureServer->Options().BindAddress = FOptions.BindAddress;
  FSecureServer->Options().Tls = FOptions.Tls;
  FSecureServer->Start();
}

void TWebApplication::Stop() {
  // Both ports refuse newcomers at once and drain side by side, within one drain limit:
  // each cuts what still runs at that limit and gives it the same grace.
  FSecureServer->StopAccepting();
  FServer->StopAccepting();
  std::future<bool> secure;
  try {
    secure = std::async(std::launch::async, [this] { return FSecureServer->Stop(); });
  } catch (const std::system_error&) {
    FSecureServer->Stop();  // no thread to spare: one after the other
  }
  FServer->Stop();
  if (secure.valid()) secure.get();
  FSessions->StopReaper();
}

std::size_t TWebApplication::LeftRunning() const { return FServer->LeftRunning() + FSecureServer->LeftRunning(); }

std::chrono::milliseconds TWebApplication::DrainLimit() const { return FServer->Options().DrainLimit; }

std::chrono::milliseconds TWebApplication::StopTime() const {
  return FServer->Options().DrainLimit + FServer->Options().StopGrace;
}

bool TWebApplication::Active() const { return FServer->Active(); }

std::uint16_t TWebApplication::Port() const { return FServer->Port(); }

std::uint16_t TWebApplication::SecurePort() const { return FSecureServer->Port(); }

// ---- dispatch -------------------------------------------------------------------------

void TWebApplication::Handle(const THttpRequest& request, THttpResponse& response) {
  if (FHooks.BeforeDispatch) FHooks.BeforeDispatch(request);
  const std::string document = text::LowerCase(request.Document());
  const std::string exec = "/" + text::LowerCase(FOptions.ExecCommand);
  const std::string files = "/" + text::LowerCase(FOptions.FilesDir.filename().string()) + "/";
  if (document == "/" + text::LowerCase(FOptions.StartCommand)) {
    StartSession(request, response);
  } else if (document == exec && request.Method() == "POST") {
    FullEvent(request, response);
  } else if (document == exec + "/download") {
    Download(request, response);
  } else if (document == exec + "/async" && request.Method() == "POST") {
    AsyncEvent(request, response);
  } else if (document == "/webforms.js") {
    response.AddHeader("Cache-Control", "max-age=3600");
    Answer(request, response, kWebFormsScript, "text/javascript; charset=windows-1252");
  } else if (!FOptions.FilesDir.empty() && files.size() > 2 && document.rfind(files, 0) == 0) {
    StaticFile(request, response, std::string_view(request.Document()).substr(files.size() - 1));
  } else {
    response.SetStatus(404);
  }
}

void TWebApplication::Answer(const THttpRequest& request, THttpResponse& response, std::string bytes,
                             std::string contentType) {
  if (contentType.find("windows-1252") != std::string::npos) bytes = text::Utf8ToCp1252(bytes);
  response.AddHeader("Vary", "Accept-Encoding");
  if (FOptions.Compression && bytes.size() > 512 && detail::AcceptsGzip(request.Header("Accept-Encoding"))) {
    bytes = detail::Gzip(bytes, FOptions.CompressionLevel);
    response.AddHeader("Content-Encoding", "gzip");
  }
  response.SetContentStream(std::move(bytes));
  response.SetContentType(std::move(contentType));
}

void TWebApplication::StaticFile(const THttpRequest& request, THttpResponse& response, std::string_view rest) {
  const std::optional<std::filesystem::path> path = http::ResolveInsideRoot(FOptions.FilesDir, rest);
  std::error_code ec;
  if (request.HasNulInDocument() || !path || !std::filesystem::is_regular_file(*path, ec)) {
    response.SetStatus(404);
    return;
  }
  response.SetContentFile(*path);
  response.SetContentType(std::string(http::FileContentType(path->filename().string())));
}

// ---- pages ----------------------------------------------------------------------------

std::string TWebApplication::RenderPage(TForm& form, const TEffects& effects) const {
  std::string controls;
  std::map<std::string, std::size_t, std::less<>> rendered;
  for (const auto& control : form.Controls()) {
    if (control->Parent != nullptr) continue;
    controls += control->Render();
    rendered[control->Name()] = control->Fingerprint();
  }
  // The first drawing keeps the form's own number (no browser has a page of it yet).
  if (rendered != form.FRendered) {
    if (!form.FRendered.empty()) form.NewPage();
    form.FRendered = std::move(rendered);
  }
  std::string body = "<body style=\"";
  if (const std::string color = ColorToCss(form.Color); !color.empty()) body += "background-color:" + color + ";";
  if (!form.Font.Name.empty()) body += "font-family:" + text::HtmlEscape(form.Font.Name) + ";";
  // data-wf-restart: the address the page stands for in the browser's history (a new start),
  // so that Back and Reload never post the page again.
  body += "\"><form id=\"wf_form\" method=\"post\" action=\"/" + text::HtmlEscape(FOptions.ExecCommand) +
          "\" accept-charset=\"windows-1252\" onsubmit=\"return false\" data-wf-restart=\"" +
          text::HtmlEscape(RestartAddress(FOptions.StartCommand, form.Session().StartQuery())) +
          "\"><input type=\"hidden\" name=\"wf_session\" value=\"" + text::HtmlEscape(form.Session().Id()) +
          "\"><input type=\"hidden\" name=\"wf_form\" value=\"" + std::to_string(form.Page()) +
          "\"><input type=\"hidden\" name=\"wf_start\" value=\"" + text::HtmlEscape(form.Session().StartQuery()) +
          "\"><input type=\"hidden\" name=\"wf_event\" value=\"\"><input type=\"hidden\" name=\"wf_kind\" "
          "value=\"\"><input type=\"hidden\" name=\"_charset_\"><span id=\"wf_params\"></span>" +
          controls + "</form><script type=\"application/json\" id=\"wf_effects\">" +
          EffectsJson(effects, form.FocusControl) + "</script></body></html>";
  form.FocusControl.clear();
  return PageHead(form.Title, form.StyleSheet) + body;
}

void TWebApplication::SessionEnded(const THttpRequest& request, THttpResponse& response, bool async) {
  const std::string address = RestartAddress(FOptions.StartCommand, request.Params().Value("wf_start"));
  if (async) {
    TAsyncAnswer answer;
    answer.Ended = address;
    Answer(request, response, AsyncAnswerJson(answer), "application/json; charset=utf-8");
    return;
  }
  response.AddHeader("Cache-Control", "no-store");
  const TSessionEnd why = FSessions->WhyEnded(request.Params().Value("wf_session"));
  Answer(request, response,
         PageHead("Sessionen har avslutats", "") + "<body><p>" +
             text::HtmlEscape(EndedText(why, FOptions.SessionTimeout.count() / 60000)) +
             "</p><p><a id=\"wf_restart\" href=\"" + text::HtmlEscape(address) + "\">Börja om</a></p></body></html>",
         "text/html; charset=windows-1252");
}

void TWebApplication::StartSession(const THttpRequest& request, THttpResponse& response) {
  const bool supported = FHooks.SupportedBrowser ? FHooks.SupportedBrowser(request.Header("User-Agent"))
                                                 : DefaultSupportedBrowser(request.Header("User-Agent"));
  if (!supported) {
    Answer(request, response,
           PageHead("Webbläsaren stöds inte", "") + "<body><p>Den här webbläsaren stöds inte.</p></body></html>",
           "text/html; charset=windows-1252");
    return;
  }
  text::TNameValueList runParams;
  text::ParseUrlEncoded(request.QueryString(), runParams);
  auto created = std::make_unique<TSession>(*this, NewSessionId(), std::move(runParams), request.QueryString());
  created->SetClientAddress(request.RemoteAddress());
  const std::string id = created->Id();
  if (!FSessions->Add(std::move(created), {FOptions.MaxSessionsPerAddress, FOptions.MaxSessions})) {
    response.SetStatus(503);
    response.AddHeader("Retry-After", "60");
    response.AddHeader("Cache-Control", "no-store");
    Answer(request, response,
           PageHead("För många sessioner", "") +
               "<body><p>Servern har för många öppna sessioner just nu. Försök igen om en stund.</p></body></html>",
           "text/html; charset=windows-1252");
    return;
  }
  TSessionList::TLease session = FSessions->Acquire(id);
  if (!session) throw std::runtime_error("The new session could not be taken");
  const TCacheMeasure measure(*FSessions, *session, FOptions.MaxCachedBytes);
  if (FHooks.NewSession) session->SetData(FHooks.NewSession(*session));
  try {
    TForm& main = FHooks.CreateMainForm(*session);
    main.Show();
  } catch (const std::exception& error) {
    session->Alert(error.what());
  }
  TForm* form = session->ActiveForm();
  if (form == nullptr) throw std::runtime_error(session->TakeEffects().Alerts.back());
  response.AddHeader("Cache-Control", "no-store");
  Answer(request, response, RenderPage(*form, session->TakeEffects()), "text/html; charset=windows-1252");
}

void TWebApplication::FullEvent(const THttpRequest& request, THttpResponse& response) {
  const text::TNameValueList fields = PostedFields(request);
  TSessionList::TLease session = FSessions->Acquire(fields.Value("wf_session"));
  if (!session) return SessionEnded(request, response, false);
  const TCacheMeasure measure(*FSessions, *session, FOptions.MaxCachedBytes);
  RestoreCache(*session);
  TForm* form = session->ActiveForm();
  const std::string eventName = fields.Value("wf_event");
  // A post from a page drawn before the form last changed (another tab, Back, another
  // form) runs nothing: the answer draws the form as it is now, and says so when the post
  // was an action of the user's.
  const bool current = form != nullptr && fields.Value("wf_form") == std::to_string(form->Page());
  if (!current && !eventName.empty()) session->Alert(kStalePage);
  if (current) {
    if (!ApplyValues(*form, fields)) {
      session->Alert(kRefusedValue);
    } else if (!eventName.empty()) {
      TEventArgs args;
      args.Kind = fields.Value("wf_kind");
      for (const auto& [name, value] : fields)
        if (name.rfind("wf_p_", 0) == 0) args.Params.Add(name.substr(5), value);
      TControl* control = form->FindControl(eventName);
      bool fired = false;
      try {
        fired = control != nullptr && control->Fire(args, false);
      } catch (const std::exception& error) {
        fired = true;
        session->Alert(error.what());
      }
      if (!fired) {
        response.SetStatus(400, "Event refused");
        return;
      }
    }
  }
  session->FreeReleasedForms();
  TEffects effects = session->TakeEffects();
  response.AddHeader("Cache-Control", "no-store");
  if (effects.Download) effects.DownloadAddress = KeepDownload(std::move(*effects.Download), session->Id());
  TForm* active = session->ActiveForm();
  if (active == nullptr) return SessionEnded(request, response, false);
  Answer(request, response, RenderPage(*active, effects), "text/html; charset=windows-1252");
}

std::string TWebApplication::KeepDownload(TEffects::TDownload download, const std::string& session) {
  const std::string token = NewSessionId();
  const auto now = FClock.Now();
  std::lock_guard lock(FDownloadsLock);
  const auto erase = [this](auto it) {
    FDownloadBytes -= it->second.Download.Bytes.size();
    return FDownloads.erase(it);
  };
  for (auto it = FDownloads.begin(); it != FDownloads.end();)
    it = now - it->second.Kept > std::chrono::minutes(1) ? erase(it) : std::next(it);
  // The oldest give way: the session's own beyond its share, then any beyond the bytes.
  const auto oldest = [this](const std::string* of) {
    auto found = FDownloads.end();
    for (auto it = FDownloads.begin(); it != FDownloads.end(); ++it)
      if ((of == nullptr || it->second.Session == *of) &&
          (found == FDownloads.end() || it->second.Kept < found->second.Kept))
        found = it;
    return found;
  };
  if (FOptions.MaxDownloadsPerSession > 0) {
    std::size_t own = 0;
    for (const auto& [_, kept] : FDownloads) own += kept.Session == session ? 1 : 0;
    for (; own >= FOptions.MaxDownloadsPerSession; --own) erase(oldest(&session));
  }
  const std::size_t size = download.Bytes.size();
  while (FOptions.MaxDownloadBytes > 0 && !FDownloads.empty() && FDownloadBytes + size > FOptions.MaxDownloadBytes)
    erase(oldest(nullptr));
  FDownloadBytes += size;
  FDownloads.emplace(token, TKeptDownload{std::move(download), now, session});
  return "/" + FOptions.ExecCommand + "/download?t=" + token;
}

void TWebApplication::Download(const THttpRequest& request, THttpResponse& response) {
  std::optional<TEffects::TDownload> download;
  {
    std::lock_guard lock(FDownloadsLock);
    const auto found = FDownloads.find(request.Params().Value("t"));
    if (found != FDownloads.end()) {
      FDownloadBytes -= found->second.Download.Bytes.size();
      if (FClock.Now() - found->second.Kept <= std::chrono::minutes(1)) download = std::move(found->second.Download);
      FDownloads.erase(found);
    }
  }
  if (!download) {
    response.SetStatus(404);
    return;
  }
  std::string fileName;
  for (const char c : download->FileName)
    if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\') fileName += c;
  response.AddHeader("Cache-Control", "no-store");
  response.AddHeader("Content-Disposition", "attachment; filename=\"" + fileName + "\"");
  response.SetContentStream(std::move(download->Bytes));
  response.SetContentType(download->ContentType);
}

void TWebApplication::AsyncEvent(const THttpRequest& request, THttpResponse& response) {
  std::string error;
  const std::optional<TAsyncEvent> event = ParseAsyncEvent(request.Body(), error);
  if (!event) {
    response.SetStatus(400, "Malformed event");
    return;
  }
  TSessionList::TLease session = FSessions->Acquire(event->Session);
  if (!session) return SessionEnded(request, response, true);
  const TCacheMeasure measure(*FSessions, *session, FOptions.MaxCachedBytes);
  RestoreCache(*session);
  TAsyncAnswer answer;
  TForm* form = session->ActiveForm();
  // A stale page (see FullEvent) reloads: its values are not taken, its event not run.
  if (form == nullptr || event->Form != form->Page()) {
    answer.Reload = true;
    if (form != nullptr && IsUserAction(event->Kind)) answer.Effects.Alerts.push_back(kStalePage);
    Answer(request, response, AsyncAnswerJson(answer), "application/json; charset=utf-8");
    return;
  }
  const bool accepted = ApplyValues(*form, event->Values);
  // What the browser shows now: the controls it just edited included.
  for (const auto& control : form->Controls())
    if (control->Parent == nullptr && dynamic_cast<TDataGrid*>(control.get()) == nullptr)
      form->FRendered[control->Name()] = control->Fingerprint();
  if (!accepted) form->FRendered.clear();  // the browser shows a choice the form refused
  TEventArgs args;
  args.Kind = event->Kind;
  args.Params = event->Params;
  TControl* control = form->FindControl(event->Control);
  bool fired = false;
  try {
    if (!accepted) session->Alert(kRefusedValue);
    fired = !accepted || (control != nullptr && control->Fire(args, true));
  } catch (const std::exception& e) {
    fired = true;
    session->Alert(e.what());
  }
  if (!fired) {
    response.SetStatus(400, "Event refused");
    return;
  }
  answer.Effects = session->TakeEffects();
  if (answer.Effects.Download)
    answer.Effects.DownloadAddress = KeepDownload(std::move(*answer.Effects.Download), session->Id());
  if (session->ActiveForm() != form) answer.Reload = true;
  else ChangedControls(*form, answer);
  session->FreeReleasedForms();
  Answer(request, response, AsyncAnswerJson(answer), "application/json; charset=utf-8");
}

// The controls whose rendering differs from what the browser has, and the page's new
// number when there are any.
void TWebApplication::ChangedControls(TForm& form, TAsyncAnswer& answer) const {
  for (const auto& c : form.Controls()) {
    if (c->Parent != nullptr) continue;
    const std::size_t hash = c->Fingerprint();
    std::size_t& rendered = form.FRendered[c->Name()];
    if (rendered == hash) continue;
    rendered = hash;
    answer.Controls.emplace_back(c->Name(), c->Render());
  }
  if (!answer.Controls.empty()) form.NewPage();
  answer.Form = form.Page();
  answer.Focus = form.FocusControl;
  form.FocusControl.clear();
}

}  // namespace kalvora::webforms
