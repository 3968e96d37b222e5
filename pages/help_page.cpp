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
    "H1, H2, H3, H4 { font-family: Verdana; }\nH1.helptitle { font-size: 1.5em; }\n"
    "CODE { font-family: Courier New, monospace; font-size: 9pt; background: #f2efe6; }\n"
    "TD.example { font-family: Courier New, monospace; font-size: 9pt; white-space: nowrap; }\n"
    "TD.meaning, TD.instance { font-family: Verdana; font-size: 8pt; }\n"
    "</style>\n";

struct Example {
    const char* mask;
    const char* meaning;
    const char* instance;  // a name of the demo network it finds (empty: none named)
};

// Masks that find something on the demo network (scripts/make-demo-network,
// 4000 files); the browser tests run each and look for its instance.
const Example kExamples[] = {
    {"contract", "every name that contains &quot;contract&quot;, in any case", "Contract 2020-544 Café Lumière.docx"},
    {"*.htm", "names that contain &quot;.htm&quot; anywhere: .htm and .html files alike", "index.html"},
    {"DSC_????.NEF", "&quot;?&quot; stands for exactly one character; the word may still stand anywhere in "
                     "the name", "DSC_1898.NEF"},
    {"budget 2023", "names that contain both &quot;budget&quot; and &quot;2023&quot;", "Budget 2023.xlsx"},
    {"offer, proposal", "names that contain &quot;offer&quot; or &quot;proposal&quot; (&quot;;&quot; works the "
                        "same)", "Proposal 2019-334 Northwind.msg"},
    {"report ~draft", "reports whose name does not contain &quot;draft&quot;", "Report - heart final.docx"},
    {"\"meeting minutes\"", "the exact phrase, blank included", "Meeting minutes 2023-02-05.msg"},
    {"\\\\RECEPTION\\\\ *.jpg", "JPEG pictures on the station RECEPTION only", "PXL_2338.jpg"},
    {"\\Finance\\ *.xlsx", "spreadsheets in folders whose path contains &quot;Finance&quot;",
     "Price list 2019-08.xlsx"},
    {"~\\\\FILESERVER\\\\ *.docx", "Word documents on every station but FILESERVER",
     "Status 2020-07-22.docx"},
    {"budget ext:xlsx size:<1mb", "budget spreadsheets smaller than a megabyte", "Budget 2023.xlsx"},
    {"DSC_ size:>20mb ~ext:jpg", "camera pictures over 20 Mb that are not JPEG files", "DSC_1898.NEF"},
    {"*.*", "everything in the database", ""},
};

void Screenshot(HtmlPage& page, int number, const char* alt) {
    page.Append("<p align=\"center\"><img src=\"../img/Screenshot");
    page.AppendInt(number);
    page.Append(".gif\" alt=\"");
    page.Append(alt);
    page.Append("\" border=\"1\" style=\"max-width: 100%\"></p>\n");
}

void WriteExamples(HtmlPage& page) {
    page.Append("<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\"><tr><td bgcolor=\"#000000\">\n");
    page.Append("<table width=\"100%\" border=\"0\" cellspacing=\"1\" cellpadding=\"3\">\n");
    page.Append("<tr><th scope=\"col\" bgcolor=\"#ECE7D8\" class=\"meaning\">Mask</th>"
                "<th scope=\"col\" bgcolor=\"#ECE7D8\" class=\"meaning\">Finds</th>"
                "<th scope=\"col\" bgcolor=\"#ECE7D8\" class=\"meaning\">For instance</th></tr>\n");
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
        page.Append("</td><td bgcolor=\"#ffffff\" class=\"instance\">");
        page.Append(example.instance);
        page.Append("</td></tr>\n");
    }
    page.Append("</table>\n</td></tr></table>\n");
}

}  // namespace

void BuildHelpPage(HtmlPage& page, ServiceState&) {
    WriteDocumentHead(page, {PageTitle(PageKind::kHelp), {}, false, kStyle});
    WriteStandardBodyTag(page);
    WriteLogoBar(page, {{"Search", "fsearch"}});
    page.Append("<main>\n<center>\n<table width=\"570\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" class=\"helpcolumn\"><tr><td>\n");

    page.Append("<h1 class=\"helptitle\">Tovak - File Search Engine for LAN</h1>\n<h2>Help</h2>\n");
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
        "<code>http://<i>servername</i>:2000/</code>. The start page shows the search form. On a phone "
        "the same pages fit the screen: each result is a card with its name, folder, computer, size and "
        "dates, and a Copy path button.</p>\n");
    Screenshot(page, 1, "LAN file search");
    page.Append(
        "<p>Type a <b>mask</b> into the box and press <b>Search</b> (or Enter); the count and the first "
        "names already follow your typing. A mask is made of words, and every word is looked for "
        "<b>anywhere</b> in a name, without regard to case: Tovak puts a <code>*</code> at both ends of "
        "every word.</p>\n"
        "<ul>\n"
        "<li><code>*</code> stands for any run of characters, <code>?</code> for exactly one character. "
        "Because of the stars at both ends, a word with wildcards need not match the whole name: "
        "<code>*.pdf</code> finds every name that contains &quot;.pdf&quot;, report.pdf but also "
        "report.pdf.bak, and <code>DSC_????.NEF</code> also finds XDSC_1234.NEF.xmp.</li>\n"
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
    page.Append(
        "<p><b>Filters</b> are words with a colon, which no Windows file name can hold. They join the other "
        "words of their group (all must hold) and a <b>~</b> before one turns it round:</p>\n"
        "<ul>\n"
        "<li><code>size:&gt;10mb</code>, <code>size:&lt;100kb</code>, <code>size:1mb-5mb</code>: the size of "
        "a file, in b, kb, mb or gb (of 1024), in any letter case.</li>\n"
        "<li><code>modified:2024</code>, <code>modified:2024-03</code>, <code>modified:2024-03-15</code>, "
        "<code>modified:&gt;2025-06-01</code> (after that day), <code>modified:&lt;2020-01-01</code> (before "
        "it), <code>modified:today</code>, <code>modified:thisweek</code> (from Monday), "
        "<code>modified:thismonth</code>, <code>modified:thisyear</code>: when a file or folder was last "
        "changed, in the server's local time.</li>\n"
        "<li><code>ext:pdf</code>, <code>ext:pdf|docx|xlsx</code>: the text after the last dot of a file's "
        "name, in any case.</li>\n"
        "</ul>\n"
        "<p>Size and extension filters find files only; a folder does not pass them. The Size, Modified and "
        "Kind boxes under the mask add the same words to every group of the mask; Kind fills in "
        "<code>ext:</code> with the extensions of documents, images, audio, video or archives.</p>\n");
    page.Append(
        "<p>Every results page has an address of its own, shown as <b>Link to this search</b>: "
        "<code>/search?q=report&amp;sort=name&amp;page=2</code> opens the same page, so a bookmark or a "
        "link sent by mail works. The parameters are <code>q</code> (the mask), <code>sort</code> "
        "(station, folder, name, size, created, modified, scanned), <code>desc=1</code>, <code>page</code> "
        "(from 1), <code>files=0</code>, <code>folders=0</code>, <code>station</code>, and the filters "
        "<code>size</code>, <code>modified</code> and <code>kind</code>.</p>\n");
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

        "<li><b>Schedule</b>: no automatic scan, a daily scan at a chosen time, or a weekly scan on a "
        "chosen day.</li>\n"
        "<li><b>File types</b>: the extensions that are put into the database.</li>\n"
        "<li><b>New stations</b>: whether a newly found computer is scanned at once, by folder mask, or "
        "not until the administrator enables it.</li>\n"
        "<li><b>Logs</b>: which of the logs are written.</li>\n"
        "</ul>\n"
        "<p><b>Save</b> stores the settings; they take effect at once.</p>\n"
        "<p>The <b>port</b> of the search pages (2000 unless changed) is not on this page: it is set in "
        "the Tovak control panel applet on the server, or as <code>serverport</code> in the GENERAL "
        "section of <code>Tovak.ini</code> in the program folder, and takes effect when the service "
        "starts again.</p>\n");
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

    page.Append("</td></tr></table>\n</center>\n</main>\n");
    page.Append("<form method=\"post\" name=\"fadmin\" action=\"sadmin.html\">\n"
                "<input type=\"hidden\" name=\"adm_num\" value=\"\">\n</form>\n");
    page.Append("<form method=\"post\" name=\"fsearch\" action=\"index.html\">\n"
                "<input type=\"hidden\" name=\"srh_num\" value=\"\">\n</form>\n");
    WriteDocumentEnd(page);
}

}  // namespace tovak
