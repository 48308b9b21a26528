// The preview page builder (see PreviewPages.h).
#include "PreviewPages.h"

#include <exception>

#include "AppError.h"
#include "CrateoRecords.h"
#include "OsUtils.h"
#include "ShellUtils.h"
#include "extension_resources.h"

namespace Didez {

namespace {

// Opens and closes each placeholder. The length below is what renderTemplate skips, so the two
// change together, along with the templates.
constexpr const char* kDelimiter = "%%";
constexpr size_t kDelimiterLength = 2;

// The outer page that pageAround fills. The charset line declares the page as UTF-8.
const char kPageTemplate[] =
    "<html><head>  <meta http-equiv='Content-Type' content='text/html; charset=utf-8'>  <meta "
    "http-equiv='X-UA-Compatible' content='IE=edge'>  <style>%%STYLE%%</style>  "
    "<script>%%SCRIPT%%</script></head><body>%%BODY%%</body></html>";

// Shared by all pages. The rules under .builtin apply only where a body carries that class; they
// float the picture and hold it to 64 pixels. The .hide rule serves the date line of
// filesItemPage.
const char kStyle[] =
    ".hide {  display: none;}body {  height: 10000px;  overflow: hidden;  margin: 0;  padding: 20px;  "
    "background-color: #F0F0F0;  border-left: 1px solid #DADADA;  color: #393A3F;  font-family: Geneva, Tahoma, "
    "sans-serif;  font-size: 0.9em;}hr {  clear: both;  height: 1px;  border: 0;  background-color: #666;}img {  "
    "vertical-align: center;}.preview-header #name {  font-size: 1.3em;  margin: 8px 0 0 0;}.preview-header "
    "#modified {  font-size: 0.9em;  margin: 3px 0 3px 0;}dt {  clear: left;  float: left;  font-weight: bold;  "
    "margin-right: 6px;  margin-bottom: 10px;}dt::after {  content: ':';} dd {  clear: right;  float: left;  "
    "margin-bottom: 10px;  margin-left: 0;} .builtin.preview-header #name {  padding-top: 8px;} .builtin "
    "#preview-holder {  float: left;  margin: 0 20px 20px 0;} .builtin #preview-img { width: 64px; }";

const char kBoxStyleAddition[] =
    " .preview-holder { float: left; margin: 0 20px 20px 0; } .preview-header #name { padding-top: 8px; } "
    "#preview-img { width: 64px; }";

// Attributes here are in single quotes, so a value placed in one must have its apostrophes
// escaped, as htmlEscape does.
const char kCrateoPackageBody[] =
    "<div class='preview-header builtin'>  <div id='preview-holder'><img id='preview-img' "
    "src='data:image/png;base64,%%IMAGE%%'/></div>  <p id='name'>%%NAME%%</p>  <p id='modified'>Sent on "
    "%%MOD_DATE%%</p></div><hr/><dl>  <dt>Sender</dt><dd>%%SENDER%%</dd>  <dt>Sender "
    "email</dt><dd>%%SENDER_EMAIL%%</dd>  <dt>Recipients</dt><dd>%%RECIPIENTS%%</dd>  <dt style='display: "
    "%%NOTE_DISPLAY%%'>Note</dt><dd>%%NOTE%%</dd></dl>";

const char kFilesPackageBody[] =
    "<div class='preview-header builtin'>  <div id='preview-holder'><img id='preview-img' "
    "src='data:image/png;base64,%%IMAGE%%'/></div>  <p id='name'>%%NAME%%</p>  <p id='modified'>Sent on "
    "%%MOD_DATE%%</p></div><hr/><dl>  <dt>Sender</dt><dd>%%SENDER%%</dd>  <dt>Sender "
    "email</dt><dd>%%SENDER_EMAIL%%</dd>  <dt>Recipients</dt><dd>%%RECIPIENTS%%</dd>  <dt>File "
    "count</dt><dd>%%FILES%%</dd>  <dt>Folder count</dt><dd>%%FOLDERS%%</dd>  <dt>Size</dt><dd>%%SIZE%%</dd>  <dt "
    "style='display: %%NOTE_DISPLAY%%'>Note</dt><dd>%%NOTE%%</dd></dl>";

const char kFilesContainerBody[] =
    "<div class='preview-header builtin'>  <div id='preview-holder'><img id='preview-img' "
    "src='data:image/png;base64,%%IMAGE%%'/></div>  <p id='name'>%%NAME%%</p>  <p id='modified'>Last Update on "
    "%%MOD_DATE%%</p></div>";

const char kFilesBoxBody[] =
    "<div class='preview-header'>  <div class='preview-holder'><img id='preview-img' "
    "src='data:image/png;base64,%%IMAGE%%'/></div>  <p id='name'>%%NAME%%</p>  <p id='modified'>Last Update on "
    "%%MOD_DATE%%</p></div>";

// The class, picture, share and lock placeholders take ready markup or nothing; filesItemPage
// fills them and escapes the values itself.
const char kFilesItemBody[] =
    "<div class='preview-header %%PREVIEW_CLASS%%'>  <div id='preview-holder'>%%PREVIEW_DATA%%</div>  <p "
    "id='name'>%%NAME%%</p>  <p id='modified' class='%%MOD_CLASS%%'>Last Update on %%MOD_DATE%%</p></div><hr/><dl>  "
    "<dt>Type</dt><dd>%%TYPE%%</dd>  <dt>My access level</dt><dd>%%ACCESS%%</dd>  <dt>Size</dt><dd>%%SIZE%%</dd>  "
    "%%SHARE_INFO%%  %%LOCK_INFO%%</dl>";

const char kWorkspaceBody[] =
    "<div class='preview-workspace'>  <img class='workspace-holder' src=''/>  <div>    <p id='name'>%%NAME%%</p>  "
    "</div></div><hr/>";

using Values = std::map<std::string, std::string>;

// The long local date of the modification time; "" when the text is not a
// time, so that a bad date from the server costs the date, not the page.
std::string modifiedDate(const std::string& modified) {
    try {
        return formatLocalDateTime(parseIsoTime(modified));
    } catch (const std::exception&) {
        return std::string();
    }
}

// The filled body inside the page. The page carries no script: it shows
// server text, and nothing in it needs one.
std::string pageAround(const std::string& body, const std::string& style) {
    // Inserts body and style unescaped, so the body must already be finished markup.
    return renderTemplate(kPageTemplate, {{"STYLE", style}, {"SCRIPT", std::string()}, {"BODY", body}});
}

// The body filled with the escaped values, inside the page.
std::string buildPage(const char* body, const Values& raw, const std::string& style) {
    // Escapes each value without exception, so raw must hold plain text only; markup passed here
    // would show as text. The Base64 picture passes through unchanged.
    Values escaped;
    for (const auto& entry : raw) escaped.emplace(entry.first, htmlEscape(entry.second));
    return pageAround(renderTemplate(body, escaped), style);
}

// A definition row of the page's list; the value escaped.
std::string definition(const char* term, const std::string& value) {
    // Only the value is escaped; the term goes in as written, and the callers pass fixed text.
    return std::string("<dt>") + term + "</dt><dd>" + htmlEscape(value) + "</dd>";
}

// The three values shared by the pages that show a built-in picture, still unescaped: buildPage
// does that.
Values headerValues(uint32_t picture, const std::string& name, const std::string& modified) {
    return {{"IMAGE", OS::loadPngResourceBase64(picture)}, {"NAME", name}, {"MOD_DATE", modifiedDate(modified)}};
}

// The result becomes the CSS display value of the Note label. With an empty note the label is
// hidden, and its description cell is empty anyway.
const char* noteDisplay(const std::string& note) { return note.empty() ? "none" : "block"; }

}  // namespace

// Copies the text and replaces each %%KEY%% in a single pass. With X as "1", "a%%X%%b" opens at 1,
// has its key at 3, closes at 4, goes on from 6 and gives "a1b". Inserted values are not scanned
// again, so a file name containing %%NOTE%% stays as it is.
std::string renderTemplate(const std::string& text, const std::map<std::string, std::string>& values) {
    // Room for the template and each value once: a page with a picture is
    // tens of kilobytes, grown once rather than by doubling.
    size_t room = text.size();
    for (const auto& entry : values) room += entry.second.size();
    std::string out;
    out.reserve(room);
    size_t p = 0;
    for (;;) {
        const size_t open = text.find(kDelimiter, p);
        if (open == std::string::npos) {
            out.append(text, p, std::string::npos);
            return out;
        }
        out.append(text, p, open - p);
        const size_t keyStart = open + kDelimiterLength;
        const size_t close = text.find(kDelimiter, keyStart);
        // A delimiter without a partner is an error, so literal text in a template can't contain a
        // lone %%.
        if (close == std::string::npos) throw Tavela::Foundation::AppError(0, "Invalid template");
        // A key without a value yields nothing rather than an error; filesItemPage relies on this
        // for its optional parts.
        const auto value = values.find(text.substr(keyStart, close - keyStart));
        if (value != values.end()) out += value->second;
        p = close + kDelimiterLength;
    }
}

// Escapes text for element content and for attributes in either kind of quotes. For "a<b" it
// copies "a", adds "&lt;", then goes on from the "b".
std::string htmlEscape(const std::string& text) {
    // Runs without a special character are copied whole: a picture's
    // Base64 text of megabytes has none.
    static const char kSpecial[] = "&<>\"'";
    std::string out;
    out.reserve(text.size());
    size_t p = 0;
    for (;;) {
        const size_t at = text.find_first_of(kSpecial, p);
        out.append(text, p, at == std::string::npos ? std::string::npos : at - p);
        if (at == std::string::npos) return out;
        switch (text[at]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // The search stops only at the five characters of kSpecial, so what is left here is the
        // apostrophe. A character added to kSpecial needs its own case, or it would come out as an
        // apostrophe.
        default: out += "&#39;"; break;
        }
        p = at + 1;
    }
}

// Joins the recipients as "name (email)" with "; " between them: A with email e, then B without
// one, gives "A (e); B". Null entries are skipped. The text is unescaped.
std::string recipientsText(const Tavela::Crateo::V2::CrateoPackage& package) {
    std::string out;
    for (const auto& recipient : package.recipients) {
        if (!recipient) continue;
        // Testing the output rather than the index avoids a leading separator when the first
        // entries are null.
        if (!out.empty()) out += "; ";
        out += recipient->name;
        if (!recipient->email.empty()) out += " (" + recipient->email + ")";
    }
    return out;
}

// Name and modification time come from the caller, the rest from the package, whose content is
// shown as the note. Values are given raw, since buildPage escapes them.
std::string crateoPackagePage(const Tavela::Crateo::V2::CrateoPackage& package, const std::string& name,
                              const std::string& modified) {
    Values values = headerValues(tvos::kPngPackage, name, modified);
    values["SENDER"] = package.authorName;
    values["SENDER_EMAIL"] = package.authorEmail;
    values["RECIPIENTS"] = recipientsText(package);
    values["NOTE"] = package.content;
    values["NOTE_DISPLAY"] = noteDisplay(package.content);
    return buildPage(kCrateoPackageBody, values, kStyle);
}

// Unlike the page above, the recipients arrive as finished text, and the counts and size are
// turned into text here.
std::string filesPackagePage(const FilesPackageValues& package) {
    Values values = headerValues(tvos::kPngPackage, package.name, package.modified);
    values["SENDER"] = package.senderName;
    values["SENDER_EMAIL"] = package.senderEmail;
    values["RECIPIENTS"] = package.recipients;
    values["FILES"] = std::to_string(package.files);
    values["FOLDERS"] = std::to_string(package.folders);
    values["SIZE"] = formatByteSize(package.size);
    values["NOTE"] = package.note;
    values["NOTE_DISPLAY"] = noteDisplay(package.note);
    return buildPage(kFilesPackageBody, values, kStyle);
}

std::string filesContainerPage(bool packagesContainer, const std::string& name, const std::string& modified) {
    const uint32_t picture = packagesContainer ? tvos::kPngPackage : tvos::kPngDocument;
    return buildPage(kFilesContainerBody, headerValues(picture, name, modified), kStyle);
}

// Box types other than "archived" and "sent" keep the general box picture.
std::string filesBoxPage(const std::string& boxType, const std::string& name, const std::string& modified) {
    uint32_t picture = tvos::kPngBox;
    if (boxType == "archived") picture = tvos::kPngArchivedBox;
    if (boxType == "sent") picture = tvos::kPngSentBox;
    return buildPage(kFilesBoxBody, headerValues(picture, name, modified), std::string(kStyle) + kBoxStyleAddition);
}

// Some of the values are markup, so this page escapes value by value and calls pageAround
// directly; buildPage would escape the tags as well.
std::string filesItemPage(const FilesItemValues& item) {
    // The markup parts are ours; every value in them is escaped here.
    Values values;
    values["NAME"] = htmlEscape(item.name);
    // When hidden, the date line stays in the page but gets the hide class, and its date
    // placeholder is left empty.
    if (item.hideModified)
        values["MOD_CLASS"] = "hide";
    else
        values["MOD_DATE"] = htmlEscape(modifiedDate(item.modified));
    values["TYPE"] = htmlEscape(item.type);
    values["ACCESS"] = htmlEscape(item.access);
    values["SIZE"] = htmlEscape(formatByteSize(item.size));
    // A preview address is shown at full width and the builtin class stays unset, because its
    // rules would move the picture into the small icon layout.
    if (!item.previewUrl.empty()) {
        values["PREVIEW_DATA"] =
            "<img id='preview-img' src='" + htmlEscape(item.previewUrl) + "' style='width: 100%'/>";
    } else {
        // Without an address the built-in picture is embedded, and the builtin class set below
        // gives it the 64-pixel size.
        values["PREVIEW_DATA"] = "<img id='preview-img' src='data:image/png;base64," +
                                 OS::loadPngResourceBase64(item.builtinPicture) + "'/>";
        values["PREVIEW_CLASS"] = "builtin";
    }
    // The share and lock rows are independent; a row that does not apply leaves no trace in the
    // list.
    if (item.shared) values["SHARE_INFO"] = definition("Shared by", item.sharedBy);
    if (item.locked) values["LOCK_INFO"] = definition("Checked out by", item.lockOwner);
    return pageAround(renderTemplate(kFilesItemBody, values), kStyle);
}

// The name is the only value this body takes, so no picture is loaded and no date is parsed.
std::string workspacePage(const std::string& name) { return buildPage(kWorkspaceBody, {{"NAME", name}}, kStyle); }

}  // namespace Didez
