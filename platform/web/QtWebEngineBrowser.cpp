// The Qt WebEngine back end: profile, interceptor, page and view.
#include "QtWebEngineBrowser.h"

#include <QWebEngineSettings>

#include <QAuthenticator>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSslCertificate>
#include <QSurfaceFormat>
#include <QVariant>
#include <QVariantMap>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
// The process's shared OpenGL context (Qt GUI's own, not public API).
#include <private/qopenglcontext_p.h>

namespace Tavela::Web {

namespace {

// The scripts run in an isolated world, so the page's scripts cannot
// replace what they use; the DOM's own getters and methods are called
// through the prototypes, since a form's fields shadow its properties by
// name.
//
// Runs in every frame. Keeps, for each form submission of its window, what
// the submission carries: the entry list the engine builds for it (the
// formdata event's FormData, which the engine encodes as it is once the
// event is over), taken as the engine builds it, so what the page does to
// the form's fields afterwards changes nothing; and where it goes (method,
// action, encoding and target, with the button's overrides). A page
// script's form.submit() raises no submit event but does build an entry
// list. Leaves window.__tvForms: those records, the windows the page's world
// can read, and the sending again of a held record. A frame that the main
// page cannot read (another origin's) sends its own record again when the
// main page's world asks it (kSubmitHeld) for the held address; the request
// carries nothing but that address, since every frame's own scripts see it
// too, and the frame sends only what it submitted itself, to where it
// submitted it.
const char kWatchSubmits[] = R"((function() {
  var getter = function(proto, name) { return Object.getOwnPropertyDescriptor(proto, name).get; };
  var formAction = getter(HTMLFormElement.prototype, 'action');
  var formMethod = getter(HTMLFormElement.prototype, 'method');
  var formEnctype = getter(HTMLFormElement.prototype, 'enctype');
  var ownerDocument = getter(Node.prototype, 'ownerDocument');
  var defaultView = getter(Document.prototype, 'defaultView');
  var documentElement = getter(Document.prototype, 'documentElement');
  var hasAttribute = Element.prototype.hasAttribute;
  var getAttribute = Element.prototype.getAttribute;
  var setAttribute = Element.prototype.setAttribute;
  var appendChild = Node.prototype.appendChild;
  var createElement = Document.prototype.createElement;
  var querySelector = Document.prototype.querySelector;
  var submitForm = HTMLFormElement.prototype.submit;
  var forEachEntry = FormData.prototype.forEach;
  // The most submissions a window keeps; older ones are forgotten.
  var kKept = 16;
  var forms = {records: [], replaying: false};
  // Where a submission goes: its method, action, encoding and target with
  // the button's overrides, and whether it navigates the whole window from a
  // frame.
  forms.submission = function(form, submitter) {
    var over = function(name) { return submitter && hasAttribute.call(submitter, name); };
    var method = over('formmethod') ? submitter.formMethod : formMethod.call(form);
    var action = over('formaction') ? submitter.formAction : formAction.call(form);
    var enctype = over('formenctype') ? submitter.formEnctype : formEnctype.call(form);
    var doc = ownerDocument.call(form);
    var base = querySelector.call(doc, 'base[target]');
    var target = over('formtarget') ? getAttribute.call(submitter, 'formtarget')
        : hasAttribute.call(form, 'target') ? getAttribute.call(form, 'target')
        : base ? getAttribute.call(base, 'target') : '';
    var keyword = target.toLowerCase();
    var view = defaultView.call(doc);
    var reachesTop = !!view && view !== view.top &&
        (keyword === '_top' || (keyword === '_parent' && view.parent === view.top));
    return {method: method, action: action, enctype: enctype, reachesTop: reachesTop};
  };
  // A record's fields as application/x-www-form-urlencoded text, a file
  // field by its file name.
  forms.fields = function(record) {
    var pairs = [];
    forEachEntry.call(record.data, function(value, name) {
      pairs.push([name, typeof value === 'string' ? value : value.name]);
    });
    return new URLSearchParams(pairs).toString();
  };
  // The page's window and its frames, each frame (at any depth) as one whose
  // document this world reads (its origin's) or as one out of its reach.
  forms.windows = function() {
    var found = {readable: [window], unreachable: []};
    var walk = function(view) {
      for (var i = 0; i < view.length; ++i) {
        var frame = view[i];
        var readable = false;
        try { readable = !!frame.document; } catch (e) {}
        (readable ? found.readable : found.unreachable).push(frame);
        walk(frame);
      }
    };
    walk(window);
    return found;
  };
  // Whether a record's submission goes to target (a fragment aside; for a
  // GET, whose fields make the query, its query aside too).
  forms.goesTo = function(record, target) {
    var s = record.submission;
    if (s.method !== 'get' && s.method !== 'post') return false;
    var bare = function(text) {
      var url = new URL(text);
      url.hash = '';
      if (s.method === 'get') url.search = '';
      return url.href;
    };
    return bare(s.action) === bare(target);
  };
  // This window's latest record not yet sent again that goes to target.
  forms.latestTo = function(target) {
    for (var i = forms.records.length - 1; i >= 0; --i) {
      var record = forms.records[i];
      if (!record.sent && forms.goesTo(record, target)) return record;
    }
    return null;
  };
  // Sends a held record again, to where it went, with the entries it
  // carried: a form of this world's own, outside the page's forms, so that
  // nothing the page changed since goes with it and the browser sends it
  // with its own method, encoding and files.
  forms.replay = function(record) {
    var doc = record.doc;
    var view = defaultView.call(doc);
    var root = documentElement.call(doc);
    if (!view || !root) return false;
    var s = record.submission;
    var form = createElement.call(doc, 'form');
    setAttribute.call(form, 'method', s.method);
    setAttribute.call(form, 'action', s.action);
    setAttribute.call(form, 'enctype', s.enctype);
    setAttribute.call(form, 'target', s.reachesTop ? '_top' : '_self');
    if (record.charset !== null) setAttribute.call(form, 'accept-charset', record.charset);
    setAttribute.call(form, 'hidden', '');
    forEachEntry.call(record.data, function(value, name) {
      var input = createElement.call(doc, 'input');
      if (typeof value === 'string') {
        input.type = 'hidden';
        input.name = name;
        input.value = value;
      } else {
        input.type = 'file';
        input.name = name;
        var files = new DataTransfer();
        files.items.add(value);
        input.files = files.files;
      }
      appendChild.call(form, input);
    });
    record.sent = true;
    appendChild.call(root, form);
    forms.replaying = true;
    try {
      submitForm.call(form);
    } finally {
      forms.replaying = false;
    }
    return true;
  };
  window.__tvForms = forms;
  var lastSubmit = null;
  window.addEventListener('submit', function(event) {
    lastSubmit = {form: event.target, submitter: event.submitter || null, event: event};
  }, true);
  window.addEventListener('formdata', function(event) {
    var form = event.target;
    // The submit event just before belongs to this submission unless it was
    // cancelled (then no entry list would have been built for it).
    var submitter = lastSubmit && lastSubmit.form === form && !lastSubmit.event.defaultPrevented
        ? lastSubmit.submitter : null;
    lastSubmit = null;
    if (forms.replaying) return;
    forms.records.push({submission: forms.submission(form, submitter), data: event.formData,
                        doc: ownerDocument.call(form), charset: getAttribute.call(form, 'accept-charset'),
                        time: performance.timeOrigin + performance.now(), sent: false});
    if (forms.records.length > kKept) forms.records.shift();
  }, true);
  if (window === window.top) return;
  window.addEventListener('message', function(event) {
    if (event.source !== window.top || !event.data || typeof event.data.tvSendHeldSubmission !== 'string') return;
    var record = forms.latestTo(event.data.tvSendHeldSubmission);
    if (record && record.submission.reachesTop) forms.replay(record);
  }, true);
})();)";

// Finds the submission that goes to target, in the page or in a frame of
// its origin that navigates the whole window: the latest record of one that
// goes there. Holds it for kSubmitHeld and answers its method and, for a
// post, the fields it carried. Answers found false when no record it reads
// goes to target, and whether a frame out of its reach could have made the
// submission.
const char kReadForm[] = R"((function(target) {
  var forms = window.__tvForms;
  var windows = forms.windows();
  var held = null;
  windows.readable.forEach(function(view) {
    var own = view.__tvForms;
    var record = own ? own.latestTo(target) : null;
    if (!record || (view !== window && !record.submission.reachesTop)) return;
    if (!held || record.time > held.record.time) held = {forms: own, record: record};
  });
  if (!held && windows.unreachable.length) held = {ask: target};
  window.__tvHeld = held;
  if (!held) return {found: false};
  if (held.ask) return {found: false, asked: true};
  return {found: true, post: held.record.submission.method === 'post', body: forms.fields(held.record)};
})(%1))";

// Sends the held submission again: its record, or asks the frames out of
// the page's reach to send theirs. Answers whether it did.
const char kSubmitHeld[] = R"((function() {
  var held = window.__tvHeld;
  window.__tvHeld = null;
  if (!held) return false;
  if (held.ask) {
    window.__tvForms.windows().unreachable.forEach(function(frame) {
      frame.postMessage({tvSendHeldSubmission: held.ask}, '*');
    });
    return true;
  }
  return held.forms.replay(held.record);
})())";

// The shared OpenGL context made here, deleted when the application object
// goes.
QOpenGLContext* g_sharedContext = nullptr;

void deleteSharedContext() {
    if (qt_gl_global_share_context() == g_sharedContext) qt_gl_set_global_share_context(nullptr);
    delete g_sharedContext;
    g_sharedContext = nullptr;
}

// A program may start with plain raster widget windows and without shared
// GUI contexts, so that no GL driver is loaded before a page is shown (the
// desktop program does). A view composes Qt WebEngine's OpenGL output into
// its window, and Qt WebEngine renders through the shared context: windows
// made from now on can compose OpenGL, and the shared context is made if the
// application object did not make one at its birth. Where no OpenGL context
// can be made, none is shared and Qt WebEngine renders in software.
void enableOpenGlForPages() {
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, false);
    if (qt_gl_global_share_context()) return;
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(QSurfaceFormat::defaultFormat());
    if (!context->create()) return;
    g_sharedContext = context.release();
    qt_gl_set_global_share_context(g_sharedContext);
    qAddPostRoutine(deleteSharedContext);
}

// A program may ask for a native window for every widget (the desktop
// program does). The view draws the page through a Qt Quick widget, which
// then becomes a native child window as well, and Qt cannot compose a Qt
// Quick widget's OpenGL texture into a native child: the page area stays
// black on any display. There Qt Quick draws the page with its software
// renderer, which paints into the child's own window. Qt takes the choice
// only before its first Qt Quick window, which the first view makes.
void drawPagesWhereNativeWindowsCanShowThem() {
    if (QCoreApplication::testAttribute(Qt::AA_NativeWindows))
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
}

QString jsString(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    quoted.replace(QLatin1Char('\n'), QLatin1String("\\n")).replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Whether the certificate is one for host: its alternative names when it
// has any (a wildcard covers exactly the left-most label), else its common
// names; an address host matches only an address entry.
bool namesHost(const QSslCertificate& certificate, const QString& host) {
    const QString wanted = host.toLower();
    const auto alternatives = certificate.subjectAlternativeNames();
    const QHostAddress address(wanted);
    if (!address.isNull()) {
        for (const QString& entry : alternatives.values(QSsl::IpAddressEntry))
            if (QHostAddress(entry) == address) return true;
        return false;
    }
    QStringList names = alternatives.values(QSsl::DnsEntry);
    if (names.isEmpty()) names = certificate.subjectInfo(QSslCertificate::CommonName);
    for (const QString& name : names) {
        const QString entry = name.toLower();
        if (entry == wanted) return true;
        const int dot = wanted.indexOf(QLatin1Char('.'));
        if (entry.startsWith(QLatin1String("*.")) && dot > 0 && entry.midRef(1) == wanted.midRef(dot)) return true;
    }
    return false;
}

// What the window's check is given for a certificate error of the engine.
UntrustedCertificate untrusted(const QWebEngineCertificateError& error) {
    UntrustedCertificate certificate;
    certificate.url = error.url();
    certificate.problem = error.errorDescription();
    const QList<QSslCertificate> chain = error.certificateChain();
    if (chain.isEmpty()) return certificate;
    const QSslCertificate& own = chain.first();
    certificate.sha256 = QString::fromLatin1(own.digest(QCryptographicHash::Sha256).toHex());
    // A wrong host name, a revoked or malformed certificate is never let
    // through, whoever accepted it.
    const bool trustProblem = error.error() == QWebEngineCertificateError::CertificateAuthorityInvalid ||
                              error.error() == QWebEngineCertificateError::CertificateDateInvalid;
    certificate.trustOnly = trustProblem && error.isOverridable() && namesHost(own, error.url().host());
    return certificate;
}

}  // namespace

class QtWebEngineBrowser::Watcher : public QWebEngineUrlRequestInterceptor {
public:
    explicit Watcher(QtWebEngineBrowser* browser) : m_browser(browser) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override { emit m_browser->requestSeen(info.requestUrl()); }

private:
    QtWebEngineBrowser* m_browser;
};

class QtWebEngineBrowser::Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, QtWebEngineBrowser* browser) : QWebEnginePage(profile), m_browser(browser) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (!m_browser->m_replayUrl.isEmpty() && url == m_browser->m_replayUrl) {
            m_browser->m_replayUrl = QUrl();
            return true;
        }
        // Only the submission to the address the window captures from is
        // held and read; every other one goes with the body the engine made.
        if (type == NavigationTypeFormSubmitted && isMainFrame && m_browser->isCaptureAddress(url)) {
            m_browser->holdFormSubmission(url);
            return false;
        }
        emit m_browser->beforeNavigate(url, QByteArray());
        return true;
    }
    bool certificateError(const QWebEngineCertificateError& error) override {
        return m_browser->certificatePasses(untrusted(error));
    }

private:
    QtWebEngineBrowser* m_browser;
};

QtWebEngineBrowser::QtWebEngineBrowser(QObject* parent) : WebBrowser(parent) {
    enableOpenGlForPages();
    drawPagesWhereNativeWindowsCanShowThem();
    // No storage name: off the record, nothing written to disk.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::NoCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_watcher = std::make_unique<Watcher>(this);
    m_profile->setUrlRequestInterceptor(m_watcher.get());
    m_page = new Page(m_profile, this);
    QWebEngineScript watch;
    watch.setName(QStringLiteral("tavela-submit-watch"));
    watch.setSourceCode(QString::fromLatin1(kWatchSubmits));
    watch.setWorldId(QWebEngineScript::ApplicationWorld);
    watch.setInjectionPoint(QWebEngineScript::DocumentCreation);
    watch.setRunsOnSubFrames(true);
    m_page->scripts().insert(watch);
    m_view = new QWebEngineView();
    m_view->setPage(m_page);

    connect(m_page, &QWebEnginePage::loadStarted, this, [this] { m_state = ReadyState::Loading; });
    connect(m_page, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        m_state = ReadyState::Interactive;
        emit navigateComplete(url);
    });
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        m_state = ReadyState::Complete;
        // Qt WebEngine 5.15 tells no HTTP status of a failed load.
        if (!ok) emit navigateError(m_page->requestedUrl(), 0);
        emit documentComplete(m_page->url());
    });
    connect(m_page, &QWebEnginePage::titleChanged, this, &WebBrowser::titleChanged);
    connect(m_page, &QWebEnginePage::proxyAuthenticationRequired, this,
            [this](const QUrl&, QAuthenticator* authenticator, const QString&) {
                // Unanswered, the authenticator stays empty and the load fails.
                if (m_proxyUser.isEmpty()) return;
                authenticator->setUser(m_proxyUser);
                authenticator->setPassword(m_proxyPassword);
            });
}

QtWebEngineBrowser::~QtWebEngineBrowser() {
    // Nothing reaches this object once it is going: the interceptor first,
    // then the page before its profile (a form read still pending is
    // answered into a browser that no longer acts on it).
    m_closing = true;
    m_profile->setUrlRequestInterceptor(nullptr);
    disconnect(m_page, nullptr, this, nullptr);
    delete m_view;
    delete m_page;
    delete m_profile;
}

QWidget* QtWebEngineBrowser::widget() { return m_view; }

void QtWebEngineBrowser::disableActiveContent() {
    QWebEngineSettings* settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    if (m_view) m_view->setContextMenuPolicy(Qt::NoContextMenu);
}

void QtWebEngineBrowser::navigate(const QUrl& url, int, const QByteArray& postData, const Headers& headers) {
    // The profile keeps no cache at all, which covers the no-cache flags;
    // a page load never adds to another browser's history either.
    QWebEngineHttpRequest request(url, postData.isEmpty() ? QWebEngineHttpRequest::Get : QWebEngineHttpRequest::Post);
    if (!postData.isEmpty()) request.setPostData(postData);
    for (const auto& header : headers) request.setHeader(header.first, header.second);
    m_state = ReadyState::Loading;
    m_page->load(request);
}

void QtWebEngineBrowser::stop() {
    ++m_stops;
    m_page->triggerAction(QWebEnginePage::Stop);
}

void QtWebEngineBrowser::loadDocument(const QByteArray& html, const QUrl& baseUrl) {
    m_page->setContent(html, QStringLiteral("text/html;charset=UTF-8"), baseUrl);
}

void QtWebEngineBrowser::clearCache() {
    m_profile->clearHttpCache();
    m_profile->cookieStore()->deleteAllCookies();
    m_profile->clearAllVisitedLinks();
}

void QtWebEngineBrowser::holdFormSubmission(const QUrl& url) {
    const int stopsBefore = m_stops;
    const QString script = QString::fromLatin1(kReadForm).arg(jsString(url.toString(QUrl::FullyEncoded)));
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [this, url, stopsBefore](const QVariant& v) {
        if (m_closing) return;
        const QVariantMap form = v.toMap();
        const bool found = form.value(QStringLiteral("found")).toBool();
        // A frame of another origin sends its submission itself, its fields
        // unread here.
        const bool asked = form.value(QStringLiteral("asked")).toBool();
        const bool post = found && form.value(QStringLiteral("post")).toBool();
        const QByteArray body = form.value(QStringLiteral("body")).toString().toUtf8();
        emit beforeNavigate(url, post ? body : QByteArray());
        if (m_stops != stopsBefore) return;
        m_replayUrl = url;
        if (!found && !asked) {
            // No form of the page gives this submission (one removed at once,
            // a page whose encoding differs): its URL alone is loaded, with
            // no field of any form.
            m_page->load(QWebEngineHttpRequest(url));
            return;
        }
        m_page->runJavaScript(QString::fromLatin1(kSubmitHeld), QWebEngineScript::ApplicationWorld,
                              [this](const QVariant& sent) {
                                  if (!m_closing && !sent.toBool()) m_replayUrl = QUrl();
                              });
    });
}

}  // namespace Tavela::Web

#include "moc_QtWebEngineBrowser.cpp"
