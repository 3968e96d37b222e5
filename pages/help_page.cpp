// The help page (f_help.html): how to search, what the result columns mean,
// and how the administration area is used, with screenshots of our pages.
#include "base/service_state.h"
#include "http/html_page.h"
#include "pages/page_builders.h"
#include "pages/page_framework.h"

namespace tovak {

namespace {

const char* kStyle =
    "<style type=\"text/css\">\n"
    "P, UL, OL { font-family: Verdana; font-size: 9pt; }\n"
    ".other { font-family: Arial; font-size: 9pt; }\n"
    "H2, H3, H4 { font-family: Verdana; }\n"
    "CODE { font-family: Courier New, monospace; font-size: 9pt; background: #f2efe6; }\n"
    "TD.example { font-family: Courier New, monospace; font-size: 9pt; white-space: nowrap; }\n"
    "TD.meaning { font-family: Verdana; font-size: 8pt; }\n"
    "</style>\n";

struct Example {
    const char* mask;
    const char* meaning;
};

// Masks that find something on the demo network (scripts/make-demo-network).
const Example kExamples[] = {
    {"contract", "every file whose name contains &quot;contract&quot;, in any case"},
    {"*.pdf", "every PDF file: the name ends with &quot;.pdf&quot;"},
    {"DSC_????.NEF", "camera raw files: &quot;?&quot; stands for exactly one character"},
    {"budget 2023", "names that contain both &quot;budget&quot; and &quot;2023&quot;"},
    {"offer, proposal", "names that contain &quot;offer&quot; or &quot;proposal&quot; (&quot;;&quot; works the same)"},
    {"report ~draft", "reports whose name does not contain &quot;draft&quot;"},
    {"\"meeting minutes\"", "the exact phrase, blank included"},
    {"\\\\RECEPTION\\\\ *.jpg", "JPEG pictures on the station RECEPTION only"},
    {"\\Finance\\ *.xlsx", "spreadsheets in folders whose path contains &quot;Finance&quot;"},
    {"~\\\\FILESERVER\\\\ *.docx", "Word documents on every station but FILESERVER"},
    {"*.*", "everything in the database"},
};

void Screenshot(HtmlPage& page, int number, const char* alt) {
    page.Append("<p align=\"center\"><img src=\"../img/Screenshot");
    page.AppendInt(number);
    page.Append(".gif\" alt=\"");
    page.Append(alt);
    page.Append("\" border=\"1\" style=\"max-width: 560px\"></p>\n");
}

void WriteExamples(HtmlPage& page) {
    page.Append("<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\"><tr><td bgcolor=\"#000000\">\n");
    page.Append("<table width=\"100%\" border=\"0\" cellspacing=\"1\" cellpadding=\"3\">\n");
    page.Append("<tr><td bgcolor=\"#ECE7D8\" class=\"meaning\"><b>Mask</b></td>"
                "<td bgcolor=\"#ECE7D8\" class=\"meaning\"><b>Finds</b></td></tr>\n");
    for (const Example& example : kExamples) {
        page.Append("<tr><td bgcolor=\"#ffffff\" class=\"example\">");
        // The masks hold no character that needs escaping but "\"".
        for (const char* c = example.mask; *c != '\0'; ++c) {
            if (*c == '"') {
                page.Append("&quot;");
            } else {
                page.Append(std::string_view(c, 1));
            }
        }
        page.Append("</td><td bgcolor=\"#ffffff\" class=\"meaning\">");
        page.Append(example.meaning);
        page.Append("</td></tr>\n");
    }
    page.Append("</table>\n</td></tr></table>\n");
}

}  // namespace

void BuildHelpPage(HtmlPage& page, ServiceState&) {
    WriteDocumentHead(page, {PageTitle(PageKind::kHelp), {}, false, kStyle});
    WriteStandardBodyTag(page);
    WriteLogoBar(page, {{"Search", "fsearch"}});
    page.Append("<center>\n<table width=\"570\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\"><tr><td>\n");

    page.Append("<h2>Tovak - File Search Engine for LAN</h2>\n<h3>Help</h3>\n");
    page.Append(
        "<p>Tovak finds files on the computers of your local network. A service on one machine, usually "
        "the file server, visits the shared folders of the computers (the <i>stations</i>) that the "
        "administrator chose, and keeps the names, folders, sizes and times of everything it found in "
        "a database of its own. Anybody on the network searches that database from a web browser: no "
        "program to install, and a search never touches the stations themselves.</p>\n");

    page.Append("<h3><a name=\"search\">File Search</a></h3>\n");
    page.Append(
        "<p>Open the address of the Tovak server in your browser: its name (or IP address) and the port, "
        "2000 unless the administrator chose another, for example "
        "<code>http://<i>servername</i>:2000/</code>. The start page shows the search form.</p>\n");
    Screenshot(page, 1, "LAN file search");
    page.Append(
        "<p>Type a <b>mask</b> into the box and press <b>Search</b> (or Enter). A mask is made of words; "
        "each word is looked for anywhere in the name, without regard to case:</p>\n"
        "<ul>\n"
        "<li><code>*</code> stands for any run of characters, <code>?</code> for exactly one character. A word "
        "with wildcards must match the whole name: <code>*.pdf</code> finds names that end with .pdf.</li>\n"
        "<li>Words separated by <b>blanks</b> are all required.</li>\n"
        "<li>Words separated by <b>,</b> or <b>;</b> are alternatives: either group of words may match.</li>\n"
        "<li><b>~</b> before a word excludes the names that contain it.</li>\n"
        "<li><b>Quotation marks</b> make an exact phrase, blanks included; a phrase may contain "
        "wildcards.</li>\n"
        "<li><code>*.*</code> (or an empty box) finds everything.</li>\n"
        "</ul>\n");
    page.Append(
        "<p>A word can also restrict the search to <b>stations and folders</b>: a word between double "
        "backslashes is a station name (<code>\\\\RECEPTION\\\\</code>), a word with a backslash after it "
        "is part of a folder path (<code>Finance\\</code>). A <b>~</b> before such a word excludes that "
        "station or folder.</p>\n");
    page.Append("<p>Examples that work on the demo network of the Tovak sources:</p>\n");
    WriteExamples(page);
    page.Append(
        "<p>Below the box, <b>Files</b> and <b>Folders</b> choose what is listed. <b>Show only folders "
        "that contain found files</b> lists each folder that holds a matching file once, instead of the "
        "files. <b>Search within</b> limits the search to one station, or to the stations that can be "
        "reached right now.</p>\n");
    page.Append(
        "<p>The results come 50 to a page; the page numbers below the table move between pages. A click "
        "on a column heading sorts by that column, a second click reverses the order. The columns:</p>\n"
        "<ul>\n"
        "<li><b>Computer</b>: the station that holds the file.</li>\n"
        "<li><b>Directory</b>: the folder on the station, starting with the shared folder.</li>\n"
        "<li><b>File name</b>: the name of the file.</li>\n"
        "<li><b>Size</b>: in bytes, Kb or Mb.</li>\n"
        "<li><b>Create</b> and <b>Modify</b>: when the file was created and last changed.</li>\n"
        "<li><b>Last scan</b>: when Tovak last saw it.</li>\n"
        "</ul>\n");
    Screenshot(page, 2, "LAN file search. Results");
    page.Append(
        "<p>The <b>Administration</b> link at the top of the search pages leads to the administration "
        "area described below.</p>\n");

    page.Append("<h3><a name=\"admin\">Tovak Administration Help</a></h3>\n");
    page.Append(
        "<p>The administration area asks for the administrator's name and password when they are set. "
        "It has a menu at the left and a work area at the right.</p>\n");
    page.Append("<h4>Section General</h4>\n");
    Screenshot(page, 3, "General settings");
    page.Append(
        "<ul>\n"
        "<li><b>Administrator name and password</b>: who may open the administration area; an empty "
        "name leaves it open to everybody on the network.</li>\n"
        "<li><b>Server port</b>: the port of the search pages (2000 unless changed).</li>\n"
        "<li><b>Schedule</b>: no automatic scan, a daily scan at a chosen time, or a weekly scan on a "
        "chosen day.</li>\n"
        "<li><b>File types</b>: the extensions that are put into the database.</li>\n"
        "<li><b>New stations</b>: whether a newly found computer is scanned at once, by folder mask, or "
        "not until the administrator enables it.</li>\n"
        "<li><b>Logs</b>: which of the logs are written.</li>\n"
        "</ul>\n"
        "<p><b>Save</b> stores the settings; they take effect at once.</p>\n");
    page.Append("<h4>Section Logs</h4>\n");
    Screenshot(page, 4, "Logs");
    page.Append(
        "<p>SERVICE, MAILS, ACCESS, SCAN and ERROR show the five logs of the service, newest lines last, "
        "100 lines to a page. Failures are shown in dark red, warnings in blue. <b>Clear log</b> empties "
        "the log shown.</p>\n");
    page.Append("<h4>Section Stations</h4>\n");
    Screenshot(page, 5, "Stations");
    page.Append(
        "<p>STATIONS lists every computer Tovak knows, with the result of its last scan. A click on a "
        "name shows what was found on that station; from there a scan of all stations or of one "
        "station can be started and followed while it runs.</p>\n");
    page.Append("<h4>List of computers set up for scanning</h4>\n");
    Screenshot(page, 6, "Station settings");
    page.Append(
        "<p>Below STATIONS the menu lists the stations that are scanned. The page of one station sets "
        "which shared folders are scanned (none, all, those that fit the folder mask, or a chosen list) "
        "and the account Tovak uses to reach a station that asks for one.</p>\n");
    page.Append("<h4>Section Help</h4>\n");
    page.Append("<p>This page. The <b>Search</b> link at the top returns to the search form.</p>\n");

    page.Append("</td></tr></table>\n</center>\n");
    page.Append("<form method=\"post\" name=\"fadmin\" action=\"sadmin.html\">\n"
                "<input type=\"hidden\" name=\"adm_num\" value=\"\">\n</form>\n");
    page.Append("<form method=\"post\" name=\"fsearch\" action=\"index.html\">\n"
                "<input type=\"hidden\" name=\"srh_num\" value=\"\">\n</form>\n");
    WriteDocumentEnd(page);
}

}  // namespace tovak
