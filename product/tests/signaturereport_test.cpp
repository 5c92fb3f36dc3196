// The signature report: the XML document of real verification results (well-formed per
// xmllint, whatever names it carries), its HTML page from our transformation byte for byte
// equal to xsltproc's, a page rendered by headless Chromium, and the files the report leaves.
#include "results_testkit.h"

#include "core/ostrelutils.h"
#include "core/ostrelutils_cert.h"
#include "report/signatureinfo.h"
#include "report/signaturereport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include <memory>

namespace {

using kestrumtest::Quote;
using kestrumtest::ReadText;
using kestrumtest::Shell;
using resultstest::Fixture;

// A QGuiApplication for the whole program: the desktop services and the locale need one.
QGuiApplication& App()
{
    static int argc = 1;
    static char name[] = "signaturereport_test";
    static char* argv[] = {name, nullptr};
    // Function-local statics are initialised once, so every call returns the same application, and
    // it is never deleted. QGuiApplication keeps references to argc and argv, so both are static
    // as well and outlive it.
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return *app;
}

// One element of a parsed document.
struct Element {
    // The local name of the element; Parse drops any namespace prefix.
    QString name;
    // Keyed by each attribute's local name, as Parse stores it. A repeated name keeps the last
    // value.
    std::map<QString, QString> attributes;
    // All character data directly inside this element, joined in document order, whitespace
    // included; text of children is not merged in.
    QString text;
    // Each element owns its children; the pointers handed out by All and First stay valid only
    // while the root lives.
    std::vector<std::unique_ptr<Element>> children;

    // Looks only at direct children, not deeper descendants, and keeps their document order. An
    // element with no child of that name yields an empty vector.
    std::vector<const Element*> All(const QString& child) const {
        std::vector<const Element*> out;
        for (const auto& c : children)
            if (c->name == child)
                out.push_back(c.get());
        return out;
    }
    // Returns null when no direct child carries that name.
    const Element* First(const QString& child) const {
        const auto all = All(child);
        return all.empty() ? nullptr : all.front();
    }
    // A missing attribute reads as the marker "<absent>" rather than an empty string, so a test
    // can tell an absent attribute from one set to "".
    QString Attr(const QString& key) const {
        const auto it = attributes.find(key);
        return it == attributes.end() ? QStringLiteral("<absent>") : it->second;
    }
};

// Builds an Element tree from the text, keeping a stack of the elements still open. The first
// start element becomes the root, and each later one is attached to the element on top of the
// stack. On a read error the message goes to error, which must then be non-null, and the result is
// null.
std::unique_ptr<Element> Parse(const QString& xml, QString* error)
{
    QXmlStreamReader reader(xml);
    std::unique_ptr<Element> root;
    std::vector<Element*> stack;
    while (!reader.atEnd()) {
        // On a read error readNext makes atEnd true, so the loop also ends on malformed input; the
        // error itself is checked after the loop.
        reader.readNext();
        if (reader.isStartElement()) {
            std::unique_ptr<Element> e(new Element);
            e->name = reader.name().toString();
            for (const QXmlStreamAttribute& a : reader.attributes())
                e->attributes[a.name().toString()] = a.value().toString();
            // The raw pointer is taken before the move, because ownership passes to the root slot
            // or to the parent's children.
            Element* raw = e.get();
            if (stack.empty())
                root = std::move(e);
            else
                stack.back()->children.push_back(std::move(e));
            // The new element becomes the parent of whatever starts next, until its end tag pops
            // it.
            stack.push_back(raw);
        } else if (reader.isEndElement()) {
            // The reader reports only balanced end tags before any error, so the stack is not
            // empty here.
            stack.pop_back();
        } else if (reader.isCharacters() && !stack.empty()) {
            // Character data can arrive in several chunks, for example around entity references,
            // so it is appended rather than assigned.
            stack.back()->text += reader.text().toString();
        }
    }
    // hasError separates a clean end of the document from a loop that stopped on an error.
    if (reader.hasError()) {
        *error = reader.errorString();
        return nullptr;
    }
    return root;
}

// Turns Qt text into the locale's 8-bit encoding, for gtest messages and for paths passed to the
// shell and the file helpers.
std::string Local(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

// The base fixture of the report tests: it makes sure the application exists and that the shared
// verification results are available.
class SignatureReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application must exist before any report code runs, since the desktop services and
        // the locale need it.
        App();
        // An assertion failure in SetUp skips the test body, so no test runs against results that
        // failed to build; the fixture's problem text is shown.
        ASSERT_TRUE(Fixture::Get().Ready()) << Fixture::Get().Problem();
    }
    // The shared results are built once by Fixture::Get and read by every test; the tests copy
    // nodes out of them rather than change them.
    const Fixture& f() const { return Fixture::Get(); }

    // A fresh gtest fixture object is made for each test, so each test gets its own temporary
    // directory.
    kestrumtest::TempDir dir_{"ostrel-report"};
};

}  // namespace

// Each case of the shared results holds the outcome it is meant to show.
TEST_F(SignatureReport, FixtureCasesHoldTheirOutcomes)
{
    // Cases maps each case to its id in the result tree and to the outcome expected for each of
    // its signatures.
    for (const auto& entry : f().Cases()) {
        const resultstest::Case& c = entry.second;
        const ostrel::tasks::VerifyResultNode* node = f().tree.GetNode(c.id);
        ASSERT_NE(node, nullptr) << c.name;
        // Only signature-file nodes carry signatures. Containers such as archives are left to the
        // document test.
        if (node->kind != ostrel::tasks::SignFile)
            continue;
        ASSERT_EQ(node->signatures.size(), c.expected.size()) << c.name;
        // A signature file with no expected signatures is one that failed to read, so its node
        // status is Failed; any other is Succeeded.
        EXPECT_EQ(node->status, c.expected.empty() ? ostrel::tasks::Failed : ostrel::tasks::Succeeded) << c.name;
        // Signatures and expectations are compared in step, so the order of node->signatures must
        // match the order of c.expected.
        auto it = node->signatures.begin();
        for (const resultstest::Expected& e : c.expected) {
            const Kestrum::SignCheckingResult& r = *it++;
            // A signatureStatus of zero means the signature value verified. The status is printed
            // in hex because it is an error code.
            EXPECT_EQ(r.signatureStatus == 0, e.signatureValid) << c.name << " status " << std::hex << r.signatureStatus;
            // Whether the signer's certificate decodes is judged by GetSignerCertificate giving a
            // non-empty result.
            EXPECT_EQ(static_cast<bool>(ostrel::GetSignerCertificate(r)), e.certificateDecodes) << c.name;
            if (e.certificateDecodes) {
                // The chain check is compared only when there is a decoded certificate to check; a
                // code of zero means it passed.
                EXPECT_EQ(r.certificateCheck.code == 0, e.certificateValid) << c.name << " check " << r.certificateCheck.code;
            }
            // In Expected, timeStamp encodes the token: below zero means no token, 0 valid, 1
            // invalid, and any other value (2 in these cases) present but never checked.
            EXPECT_EQ(r.timeStampToken.empty(), e.timeStamp < 0) << c.name;
            const ostrel::TimeStampState stamp = ostrel::GetTimeStampState(r);
            // For example, e.timeStamp == 2 falls through every comparison and expects NotChecked.
            EXPECT_EQ(stamp, e.timeStamp < 0    ? ostrel::TimeStampState::Absent
                             : e.timeStamp == 0 ? ostrel::TimeStampState::Valid
                             : e.timeStamp == 1 ? ostrel::TimeStampState::Invalid
                                                : ostrel::TimeStampState::NotChecked)
                << c.name << " ts " << r.timeStampInfo.status;
            if (stamp == ostrel::TimeStampState::NotChecked) {
                // The library left the record as it was made: a zero time, no authority.
                EXPECT_TRUE(r.timeStampInfo.genTime.dwLowDateTime == 0 && r.timeStampInfo.genTime.dwHighDateTime == 0);
                EXPECT_TRUE(r.timeStampInfo.tsaCertificate.empty()) << c.name;
            }
            // The signing time counts only when GetSigningTime reports it as Present.
            EXPECT_EQ(ostrel::GetSigningTime(r).state == ostrel::SigningTime::Present, e.hasSigningTime) << c.name;
        }
    }
}

// Checks the pure text helpers of the report; it needs neither the fixture nor the application.
TEST(ReportText, EscapingHexAndNames)
{
    const struct {
        QString in;
        QString out;
    } escapes[] = {
        {"plain", "plain"},
        {"a & b <c> 'd' \"e\"", "a &amp; b &lt;c&gt; &apos;d&apos; &quot;e&quot;"},
        {"&amp;", "&amp;amp;"},
        {QString::fromUtf8("Иван\tПетров\nООО\r"), QString::fromUtf8("Иван&#9;Петров&#10;ООО&#13;")},
        // Characters XML 1.0 cannot hold.
        {QString("a") + QChar(0x01) + QChar(0x1B) + QChar(0x00) + "b", QString("a") + QChar(0xFFFD) + QChar(0xFFFD) + QChar(0xFFFD) + "b"},
        {QString("x") + QChar(0xFFFE) + QChar(0xFFFF), QString("x") + QChar(0xFFFD) + QChar(0xFFFD)},
        {QString("lone") + QChar(0xD800) + "z" + QChar(0xDC00), QString("lone") + QChar(0xFFFD) + "z" + QChar(0xFFFD)},
        // A surrogate pair is one character and stays.
        {QString::fromUcs4(U"\U0001F600"), QString::fromUcs4(U"\U0001F600")},
    };
    // Each input is escaped and compared whole. Tab, LF and CR become character references, and
    // the characters XML 1.0 cannot hold become U+FFFD.
    for (const auto& c : escapes)
        EXPECT_EQ(ostrel::EscapeXml(c.in), c.out) << Local(c.in);

    // An empty byte list gives an empty string.
    EXPECT_EQ(ostrel::BytesToHexReversed({}), "");
    // The byte order is reversed and each byte is printed as two uppercase hex digits: {0x0a,
    // 0xff, 0x00} reads back as 00, FF, 0A, giving "00FF0A".
    EXPECT_EQ(ostrel::BytesToHexReversed({0x02, 0x01}), "0102");
    EXPECT_EQ(ostrel::BytesToHexReversed({0x0a, 0xff, 0x00}), "00FF0A");

    // A time never set, or one beyond the system's dates, is no date.
    EXPECT_EQ(ostrel::FileTimeToText(FILETIME{0, 0}), "");
    EXPECT_EQ(ostrel::FileTimeToText(FILETIME{0, 0x80000000u}), "");
    // The smallest non-zero time already yields a date, so only the all-zero value counts as
    // unset.
    EXPECT_FALSE(ostrel::FileTimeToText(FILETIME{1, 0}).isEmpty());
    // An ordinary time, with 0x01D00000 in the high word, converts to non-empty text.
    EXPECT_FALSE(ostrel::FileTimeToText(FILETIME{0x11111111u, 0x01D00000u}).isEmpty());

    // Fields are not zero-padded: 5 March, 09:07:02 gives month 3, day 5 and hour 9, hence
    // "report_2026-3-5_9-7-2".
    EXPECT_EQ(ostrel::ReportBaseName(QDateTime(QDate(2026, 3, 5), QTime(9, 7, 2))), "report_2026-3-5_9-7-2");
    EXPECT_EQ(ostrel::ReportBaseName(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59))), "report_2026-12-31_23-59-59");
}

// The document of the whole fixture: well-formed, one container per node, the elements of each
// signature as its outcome asks, full paths at the top and bare names below.
TEST_F(SignatureReport, XmlHoldsEveryNodeAndSignature)
{
    // The document is built for the whole shared tree, every case included.
    const QString xml = ostrel::BuildReportXml(f().tree);
    // The declaration uses a lowercase "utf-8" and is followed directly, with no whitespace, by
    // the report element whose first attribute is time.
    ASSERT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?><report time=\""));
    EXPECT_FALSE(xml.contains('\n')) << "one line";
    const std::string path = dir_.File("report.xml");
    QFile out(QString::fromStdString(path));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // Written as UTF-8 to match the encoding named in the declaration, so xmllint reads the same
    // characters.
    out.write(xml.toUtf8());
    out.close();
    // xmllint --noout prints nothing for a well-formed file and exits with 0. Its complaints go to
    // a log that is shown when the check fails.
    EXPECT_EQ(Shell("xmllint --noout " + Quote(path) + " 2>" + Quote(dir_.File("xmllint.log"))), 0)
        << ReadText(dir_.File("xmllint.log"));

    QString error;
    const std::unique_ptr<Element> root = Parse(xml, &error);
    ASSERT_TRUE(root) << Local(error);
    EXPECT_EQ(root->name, "report");
    EXPECT_FALSE(root->Attr("time").isEmpty());

    // Top-level containers must appear in the order GetRoots returns, so the elements are matched
    // to ids by position.
    const std::vector<int> roots = f().tree.GetRoots();
    const auto containers = root->All("container");
    ASSERT_EQ(containers.size(), roots.size());
    std::map<int, const Element*> byId;
    for (size_t i = 0; i < roots.size(); ++i)
        byId[roots[i]] = containers[i];
    // Nested containers follow their parents in id order.
    for (const char* parent : {"encrypted", "zip"}) {
        const int id = f().CaseOf(parent).id;
        const auto nested = byId.at(id)->All("container");
        const std::vector<int> children = f().tree.GetChildren(id);
        ASSERT_EQ(nested.size(), children.size()) << parent;
        for (size_t i = 0; i < children.size(); ++i)
            byId[children[i]] = nested[i];
    }

    for (const auto& entry : f().Cases()) {
        const resultstest::Case& c = entry.second;
        const ostrel::tasks::VerifyResultNode& node = *f().tree.GetNode(c.id);
        const Element& e = *byId.at(c.id);
        // A parentId of zero marks a top-level node.
        const bool nested = node.parentId != 0;
        // Top-level nodes carry the full path and nested ones only the file name; the same rule
        // holds for sign_file below.
        EXPECT_EQ(e.Attr("data_file"), nested ? QFileInfo(node.dataFile).fileName() : node.dataFile) << c.name;
        // Nodes other than signature files have no sign_file attribute and no results.
        if (node.kind != ostrel::tasks::SignFile) {
            EXPECT_EQ(e.Attr("sign_file"), "<absent>") << c.name;
            EXPECT_TRUE(e.All("sign_checking_result").empty()) << c.name;
            continue;
        }
        // Names with characters XML cannot hold arrive with those replaced, the rest intact.
        QString expectedSign = nested ? QFileInfo(node.signFile).fileName() : node.signFile;
        // The pattern covers the C0 controls apart from tab, LF and CR, the same set EscapeXml
        // replaces, so the expectation is built the same way as the report's.
        expectedSign.replace(QRegularExpression("[\\x01-\\x08\\x0B\\x0C\\x0E-\\x1F]"), QString(QChar(0xFFFD)));
        EXPECT_EQ(e.Attr("sign_file"), expectedSign) << c.name;

        const auto results = e.All("sign_checking_result");
        ASSERT_EQ(results.size(), c.expected.size()) << c.name;
        auto signature = node.signatures.begin();
        // The node's signature iterator moves in step with the result elements, so each element is
        // checked against its own signature record.
        for (size_t i = 0; i < results.size(); ++i, ++signature) {
            const resultstest::Expected& x = c.expected[i];
            const Element& r = *results[i];
            QStringList names;
            for (const auto& child : r.children)
                names << child->name;
            // Children come in a fixed order: sign always, then sign_time, certificate and
            // timestamp, each only when its outcome calls for it.
            QStringList wanted = {"sign"};
            if (x.hasSigningTime)
                wanted << "sign_time";
            if (x.certificateDecodes)
                wanted << "certificate";
            if (x.timeStamp >= 0)
                wanted << "timestamp";
            EXPECT_EQ(names, wanted) << c.name;
            EXPECT_EQ(r.First("sign")->Attr("is_valid"), x.signatureValid ? "1" : "0") << c.name;
            // Only the "weak" case marks its signature with weak_algorithm; in every other case
            // the attribute is absent.
            EXPECT_EQ(r.First("sign")->Attr("weak_algorithm"), c.name == "weak" ? "1" : "<absent>") << c.name;
            if (const Element* certificate = r.First("certificate")) {
                EXPECT_EQ(certificate->Attr("is_valid"), x.certificateValid ? "1" : "0") << c.name;
                // result_desc is the same text the shared helper gives for the certificate check.
                EXPECT_EQ(certificate->Attr("result_desc"), ostrel::utils::GetCertCheckResultText(&signature->certificateCheck));
                std::vector<QString> parts;
                for (const auto& child : certificate->children)
                    parts.push_back(child->name);
                // A certificate element has exactly these five children, in this order.
                EXPECT_EQ(parts, std::vector<QString>({"subject_name", "issuer_name", "serial", "not_before", "not_after"}));
                const auto cert = ostrel::GetSignerCertificate(*signature);
                EXPECT_EQ(certificate->First("subject_name")->text, ostrel::utils::GetCertSubjectName(cert));
                // The serial is written in reversed hex, so the element holds the most significant
                // byte first.
                EXPECT_EQ(certificate->First("serial")->text, ostrel::BytesToHexReversed(cert->GetSerial()));
            }
            if (const Element* stamp = r.First("timestamp")) {
                EXPECT_EQ(stamp->Attr("is_valid"), x.timeStamp == 0 ? "1" : "0") << c.name;
                // A token never checked carries no time; the others their own.
                EXPECT_EQ(stamp->Attr("checked"), x.timeStamp == 2 ? "0" : "<absent>") << c.name;
                // An unchecked token has empty text. A checked one shows its own genTime,
                // converted by the same FileTimeToText the report uses.
                EXPECT_EQ(stamp->text,
                          x.timeStamp == 2 ? QString() : ostrel::FileTimeToText(signature->timeStampInfo.genTime))
                    << c.name;
                // This also requires every checked token of the fixture to have a time that
                // converts to non-empty text.
                EXPECT_EQ(stamp->text.isEmpty(), x.timeStamp == 2) << c.name;
            }
        }
    }
    // The signer of the kit's "signer" certificate has serial 01 02 (most significant first).
    const Element* valid = byId.at(f().CaseOf("valid").id);
    EXPECT_EQ(valid->First("sign_checking_result")->First("certificate")->First("serial")->text, "0102");
    // Quotes of the names certificate survive as text.
    const Element* names = byId.at(f().CaseOf("names").id);
    EXPECT_TRUE(names->First("sign_checking_result")->First("certificate")->First("subject_name")->text.contains("\"Jr\""));
}

// Our transformation gives what xsltproc gives, byte for byte, with both stylesheets.
TEST_F(SignatureReport, HtmlEqualsXsltproc)
{
    // The document is written to disk because TransformReportXml takes a file path, as xsltproc
    // does.
    const QString xmlPath = QString::fromStdString(dir_.File("report.xml"));
    QFile out(xmlPath);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(ostrel::BuildReportXml(f().tree).toUtf8());
    out.close();
    for (const char* language : {"ru", "en"}) {
        SCOPED_TRACE(language);
        // The stylesheets are Qt resources, one for each language, named by the language code.
        QFile resource(QStringLiteral(":/translations/report_to_html_%1.xsl").arg(language));
        ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
        const QByteArray stylesheet = resource.readAll();
        // xsltproc cannot read Qt resources, so each stylesheet is copied byte for byte into the
        // test folder.
        const std::string xslPath = dir_.File(std::string("report_") + language + ".xsl");
        ASSERT_TRUE(kestrumtest::WriteFile(xslPath, kestrumtest::Bytes(stylesheet.begin(), stylesheet.end())));

        QString html;
        QString error;
        // Our transformation gets the stylesheet as text, decoded from the same bytes that
        // xsltproc reads from disk.
        ASSERT_TRUE(ostrel::TransformReportXml(xmlPath, QString::fromUtf8(stylesheet), &html, &error)) << Local(error);
        const std::string peer = dir_.File("peer.html");
        // xsltproc writes its page to the -o file, which is read back as UTF-8 for comparison.
        ASSERT_EQ(Shell("xsltproc -o " + Quote(peer) + " " + Quote(xslPath) + " " + Quote(Local(xmlPath))), 0);
        QString expected = QString::fromUtf8(QByteArray::fromStdString(ReadText(peer)));
        if (QString(language) == "en") {
            // libxml2's HTML writer adds the content type to a head that lacks it.
            expected.remove("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">");
        }
        // Plain == is used so that a failure prints both pages whole, converted by Local.
        EXPECT_TRUE(html == expected) << "ours:\n" << Local(html) << "\nxsltproc:\n" << Local(expected);
    }
    // The page lists every signature; containers without signatures add no item.
    QString html;
    QString error;
    // The Russian page is checked for its content; ReadFileToString reads the resource directly.
    ASSERT_TRUE(ostrel::TransformReportXml(xmlPath, ostrel::utils::ReadFileToString(":/translations/report_to_html_ru.xsl"),
                                           &html, &error));
    int signatures = 0;
    // Every signature of every node is counted, at any depth.
    for (const auto& entry : f().tree.nodes)
        signatures += static_cast<int>(entry.second.signatures.size());
    // Each signature gives exactly one "ЭП: " label, so the count of labels equals the count of
    // signatures.
    EXPECT_EQ(html.count(QString::fromUtf8("<b>ЭП: </b>")), signatures);
    // The pair case's signature file appears with its full path under the plural label, followed
    // by " и ".
    EXPECT_TRUE(html.contains(QString::fromUtf8("<b>Проверены файлы: </b>") + QString::fromLocal8Bit(f().Dir().c_str()) +
                              QString::fromUtf8("/pair.doc.sig и ")));
    // valid.doc.sig appears under the singular label by its bare name.
    EXPECT_TRUE(html.contains(QString::fromUtf8("<b>Проверен файл: </b>valid.doc.sig")));
    // A name that looks like markup is escaped in the page; the single and double quotes stay
    // literal.
    EXPECT_TRUE(html.contains("a &amp; b 'q' &lt;i&gt;x \"z\""));
    EXPECT_FALSE(html.contains("broken.doc.sig"));
    EXPECT_FALSE(html.contains("bundle.zip"));
}

// The time-stamp line of each signature tells what was found: a token never checked as not
// checked (no time, no "ВЕРЕН"), one refused without a time without a dash, a refused one with
// what refused it (the token, its service's certificate, or a weak algorithm that left it
// unchecked) and its reason, and no time of 1601.
TEST_F(SignatureReport, TimeStampLinesTellTheTruth) {
    // A separate tree of altered copies, so that the shared results stay untouched for the other
    // tests.
    ostrel::tasks::VerifyResultTree tree;
    // The order of the names is the order of the expected lines in pages below.
    const char* const names[] = {"stampedpair", "stampedflip", "stamped", "badstamp",
                                 "unread",      "nocert",      "untrusted", "md5"};
    for (const char* name : names) {
        const std::string which = name;
        const bool refused = which == "nocert" || which == "untrusted" || which == "md5";
        // This picks which fixture case is copied: "unread" starts from "badstamp", the three
        // refused names start from "stamped", and the rest from themselves. For example, "md5"
        // copies "stamped" and then gets tsWeakAlgorithm.
        const char* kept = which == "unread" ? "badstamp" : refused ? "stamped" : name;
        ostrel::tasks::VerifyResultNode node = *f().tree.GetNode(f().CaseOf(kept).id);
        if (which == "unread") {
            // A token whose signature is bad and whose time is zero must show its reason with no
            // time and no dash: the fifth expected line.
            node.signatures.front().timeStampInfo.status = Kestrum::tsBadSignature;
            node.signatures.front().timeStampInfo.genTime = FILETIME{0, 0};
        }
        if (refused) {
            // What the library gives for a token it refuses: the service's certificate in no store,
            // not trusted, or the token signed with MD5; the signature fails with it.
            node.signatures.front().timeStampInfo.status = which == "nocert"      ? Kestrum::tsNoTsaCertificate
                                                           : which == "untrusted" ? Kestrum::tsTsaCertificateUntrusted
                                                                                  : Kestrum::tsWeakAlgorithm;
            // The signature is failed as well, since that is how the library reports it together
            // with a refused token.
            node.signatures.front().signatureStatus = NTE_BAD_SIGNATURE;
        }
        // Every copy is added as a top-level node, so the lines follow the order of names.
        tree.AddNode(0, node);
    }
    const QString xmlPath = QString::fromStdString(dir_.File("stamps.xml"));
    QFile out(xmlPath);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(ostrel::BuildReportXml(tree).toUtf8());
    out.close();
    // The expected times come from the original fixture records, through the same conversion the
    // report uses.
    const QString genTime = ostrel::FileTimeToText(
        f().tree.GetNode(f().CaseOf("stamped").id)->signatures.front().timeStampInfo.genTime);
    const QString badTime = ostrel::FileTimeToText(
        f().tree.GetNode(f().CaseOf("badstamp").id)->signatures.front().timeStampInfo.genTime);
    // Each entry holds a stylesheet's time-stamp label and its eight expected lines, in the order
    // of names.
    const struct {
        const char* language;
        QString label;
        std::vector<QString> lines;
    } pages[] = {
        {"ru",
         QString::fromUtf8("Штамп времени: "),
         {QString::fromUtf8("НЕ ПРОВЕРЕН"), QString::fromUtf8("НЕ ПРОВЕРЕН"), genTime + QString::fromUtf8(" - ВЕРЕН"),
          badTime + QString::fromUtf8(" - НЕ ВЕРЕН (The time stamp does not match this signature)"),
          QString::fromUtf8("НЕ ВЕРЕН (The signature of the time stamp is not correct)"),
          genTime + QString::fromUtf8(" - НЕ ПРИНЯТ (TSA server certificate not found)"),
          genTime + QString::fromUtf8(" - НЕ ПРИНЯТ (The certificate of the time-stamping service is not trusted "
                                      "(certificate chain))"),
          genTime + QString::fromUtf8(" - НЕ ПРОВЕРЕН (The time stamp is signed with a weak algorithm and was not "
                                      "checked)")}},
        {"en",
         QString::fromUtf8("Метка времени: "),
         {QString::fromUtf8("НЕ ПРОВЕРЕНА"), QString::fromUtf8("НЕ ПРОВЕРЕНА"), genTime + QString::fromUtf8(" - ВЕРНА"),
          badTime + QString::fromUtf8(" - НЕ ВЕРНА (The time stamp does not match this signature)"),
          QString::fromUtf8("НЕ ВЕРНА (The signature of the time stamp is not correct)"),
          genTime + QString::fromUtf8(" - НЕ ПРИНЯТА (TSA server certificate not found)"),
          genTime + QString::fromUtf8(" - НЕ ПРИНЯТА (The certificate of the time-stamping service is not trusted "
                                      "(certificate chain))"),
          genTime + QString::fromUtf8(" - НЕ ПРОВЕРЕНА (The time stamp is signed with a weak algorithm and was not "
                                      "checked)")}},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.language);
        QString html;
        QString error;
        ASSERT_TRUE(ostrel::TransformReportXml(
            xmlPath,
            ostrel::utils::ReadFileToString(QStringLiteral(":/translations/report_to_html_%1.xsl").arg(page.language)),
            &html, &error))
            << Local(error);
        // The same page from the independent peer.
        const std::string xsl = dir_.File("stamps.xsl");
        // The stylesheet is written from the same text our transformation received, re-encoded as
        // UTF-8.
        const QByteArray sheet = ostrel::utils::ReadFileToString(
                                     QStringLiteral(":/translations/report_to_html_%1.xsl").arg(page.language))
                                     .toUtf8();
        ASSERT_TRUE(kestrumtest::WriteFile(xsl, kestrumtest::Bytes(sheet.begin(), sheet.end())));
        ASSERT_EQ(Shell("xsltproc -o " + Quote(dir_.File("stamps.html")) + " " + Quote(xsl) + " " +
                        Quote(Local(xmlPath))),
                  0);
        const QString peer = QString::fromUtf8(QByteArray::fromStdString(ReadText(dir_.File("stamps.html"))));
        // Both pages must give the same lines, so our output and xsltproc's are held to one
        // expectation.
        for (const QString& text : {html, peer}) {
            // The label is escaped for use in the pattern. The capture takes everything after the
            // bold label up to the next tag.
            QRegularExpression line("<p><b>" + QRegularExpression::escape(page.label) + "</b>([^<]*)</p>");
            std::vector<QString> lines;
            // globalMatch returns matches in page order, which is the order of the nodes.
            for (auto it = line.globalMatch(text); it.hasNext();) lines.push_back(it.next().captured(1));
            EXPECT_EQ(lines, page.lines) << Local(text);
            // A zero FILETIME stands for the start of 1601, so this year appearing would mean a
            // time never set was printed.
            EXPECT_FALSE(text.contains("1601"));
        }
    }
}

// The verdict of each signature is the result list's: a signature whose value verified but whose
// time stamp was refused is not accepted, with the list's reason, in both stylesheets; a forged
// one is still not correct.
TEST_F(SignatureReport, VerdictsAreTheResultListsOnes) {
    // As above, altered copies go into a separate tree; the shared results stay untouched.
    ostrel::tasks::VerifyResultTree tree;
    for (const char* name : {"valid", "tampered", "weak", "badstamp", "nocert"}) {
        const std::string which = name;
        // "nocert" starts from "stamped" and gets a refused token together with a failed
        // signature.
        ostrel::tasks::VerifyResultNode node = *f().tree.GetNode(f().CaseOf(which == "nocert" ? "stamped" : name).id);
        if (which == "nocert") {
            node.signatures.front().timeStampInfo.status = Kestrum::tsNoTsaCertificate;
            node.signatures.front().signatureStatus = NTE_BAD_SIGNATURE;
        }
        tree.AddNode(0, node);
    }
    const QString xmlPath = QString::fromStdString(dir_.File("verdicts.xml"));
    QFile out(xmlPath);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(ostrel::BuildReportXml(tree).toUtf8());
    out.close();
    // The common start of every verdict whose time stamp was refused; the list's reason follows
    // it.
    const QString refused = QString::fromUtf8(
        "НЕ ПРИНЯТА (штамп времени). The time stamp of the signature was not "
        "accepted. Reason: ");
    // One verdict per node, in the order the names were added. For example, "badstamp" gives the
    // refused prefix followed by "The time stamp does not match this signature".
    const std::vector<QString> verdicts = {QString::fromUtf8("ВЕРНА"), QString::fromUtf8("НЕ ВЕРНА"),
                                           QString::fromUtf8("НЕ ПРОВЕРЕНА (ненадежный алгоритм)"),
                                           refused + "The time stamp does not match this signature",
                                           refused + "TSA server certificate not found"};
    // The signature label differs by stylesheet: "ЭП: " in the Russian one and "ЭЦП: " in the
    // English one.
    for (const auto& page : {std::make_pair("ru", "ЭП: "), std::make_pair("en", "ЭЦП: ")}) {
        SCOPED_TRACE(page.first);
        const QString sheet = ostrel::utils::ReadFileToString(
            QStringLiteral(":/translations/report_to_html_%1.xsl").arg(page.first));
        QString html;
        QString error;
        ASSERT_TRUE(ostrel::TransformReportXml(xmlPath, sheet, &html, &error)) << Local(error);
        const std::string xsl = dir_.File("verdicts.xsl");
        const QByteArray bytes = sheet.toUtf8();
        ASSERT_TRUE(kestrumtest::WriteFile(xsl, kestrumtest::Bytes(bytes.begin(), bytes.end())));
        ASSERT_EQ(Shell("xsltproc -o " + Quote(dir_.File("verdicts.html")) + " " + Quote(xsl) + " " +
                        Quote(Local(xmlPath))),
                  0);
        const QString peer = QString::fromUtf8(QByteArray::fromStdString(ReadText(dir_.File("verdicts.html"))));
        for (const QString& text : {html, peer}) {
            // The label is used unescaped; neither label contains a pattern metacharacter.
            QRegularExpression line("<p><b>" + QString::fromUtf8(page.second) + "</b>([^<]*)</p>");
            std::vector<QString> lines;
            for (auto it = line.globalMatch(text); it.hasNext();) lines.push_back(it.next().captured(1));
            EXPECT_EQ(lines, verdicts) << Local(text);
        }
    }
}

// A stylesheet that does not compile and a document that does not read fail with a reason.
TEST_F(SignatureReport, TransformFailuresHaveReasons)
{
    QString html;
    QString error;
    // A document file that does not exist must fail and give a reason.
    EXPECT_FALSE(ostrel::TransformReportXml(QString::fromStdString(dir_.File("missing.xml")),
                                            ostrel::utils::ReadFileToString(":/translations/report_to_html_ru.xsl"),
                                            &html, &error));
    EXPECT_FALSE(error.isEmpty());
    const std::string xml = dir_.File("r.xml");
    // A minimal well-formed document, so that the next two calls fail only because of their
    // stylesheets.
    ASSERT_TRUE(kestrumtest::WriteFile(xml, {'<', 'r', '/', '>'}));
    error.clear();
    // A truncated stylesheet does not parse, so the call must fail with a reason.
    EXPECT_FALSE(ostrel::TransformReportXml(QString::fromStdString(xml), "<xsl:stylesheet", &html, &error));
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    // An empty stylesheet is a failure as well, not an empty page.
    EXPECT_FALSE(ostrel::TransformReportXml(QString::fromStdString(xml), "", &html, &error));
    EXPECT_FALSE(error.isEmpty());
}

namespace {

// The program's folders in a folder of the test: the work folder under $XDG_DATA_HOME, and a
// recording stand-in for the desktop's opener first on PATH, so no browser is ever started.
class ReportFiles : public SignatureReport {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, so the application and the shared results are ready before
        // the environment changes.
        SignatureReport::SetUp();
        data_ = dir_.File("data");
        bin_ = dir_.File("bin");
        opened_ = dir_.File("opened.log");
        ASSERT_EQ(Shell("mkdir -p " + Quote(data_) + " " + Quote(bin_)), 0);
        ASSERT_TRUE(kestrumtest::WriteFile(bin_ + "/xdg-open", Bytes("#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + Quote(opened_) + "\n")));
        ASSERT_EQ(chmod((bin_ + "/xdg-open").c_str(), 0755), 0);
        // PATH and XDG_DATA_HOME are saved so that TearDown can restore them, including the case
        // where XDG_DATA_HOME was never set.
        const char* path = getenv("PATH");
        oldPath_ = path != nullptr ? path : "";
        const char* data = getenv("XDG_DATA_HOME");
        hadData_ = data != nullptr;
        oldData_ = hadData_ ? data : "";
        setenv("PATH", (bin_ + ":" + oldPath_).c_str(), 1);
        // With XDG_DATA_HOME moved, the program's work folder lands inside the test folder;
        // WorkFolder gives its path.
        setenv("XDG_DATA_HOME", data_.c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", oldPath_.c_str(), 1);
        // A variable that was absent before is removed again rather than set to an empty value.
        if (hadData_)
            setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

    static kestrumtest::Bytes Bytes(const std::string& text) { return kestrumtest::Bytes(text.begin(), text.end()); }
    // The work folder under the data folder, as the report code is expected to place it.
    std::string WorkFolder() const { return data_ + "/Dalvoren/Orvix Ostrel"; }

    // The lines the stand-in opener recorded, once it has recorded count of them.
    std::vector<std::string> Opened(size_t count) const
    {
        // The opener may run after the call returns, so the log is re-read up to 100 times, 50 ms
        // apart, about five seconds in all. If fewer lines arrived, the last reading is returned.
        std::vector<std::string> lines;
        for (int i = 0; i < 100; ++i) {
            lines.clear();
            std::istringstream in(ReadText(opened_));
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            // With a count of zero the first reading is returned at once.
            if (lines.size() >= count)
                break;
            usleep(50 * 1000);
        }
        return lines;
    }

    std::string data_;
    std::string bin_;
    std::string opened_;
    std::string oldPath_;
    std::string oldData_;
    bool hadData_ = false;
};

// Returns only the permission bits (mask 0777), or -1 when the path cannot be stat-ed.
int Mode(const std::string& path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

}  // namespace

// A report goes to the reports folder (made when missing, private) and to the opener; the
// temporary folder is gone afterwards. Pages of one second never replace each other.
TEST_F(ReportFiles, ReportsNeverReplaceEachOther)
{
    QString first;
    QString error;
    // On success CreateSignatureReport gives the full path of the written page in first.
    ASSERT_TRUE(ostrel::CreateSignatureReport(f().tree, &first, &error)) << Local(error);
    const QString reports = QString::fromStdString(WorkFolder()) + "/reports/";
    ASSERT_TRUE(first.startsWith(reports)) << Local(first);
    // The file name uses ReportBaseName's unpadded fields, then ".html".
    EXPECT_TRUE(QFileInfo(first).fileName().contains(QRegularExpression("^report_\\d+-\\d+-\\d+_\\d+-\\d+-\\d+\\.html$")))
        << Local(first);
    // Only the owner may read and write the page, and only the owner may enter the reports folder.
    EXPECT_EQ(Mode(Local(first)), 0600);
    EXPECT_EQ(Mode(Local(reports)), 0700);
    EXPECT_NE(ReadText(Local(first)).find("<title>Отчет о проверке ЭП</title>"), std::string::npos);
    // The opener was called exactly once, with the page's path as its only argument.
    EXPECT_EQ(Opened(1), std::vector<std::string>({Local(first)}));
    // Nothing but the reports folder (and the program's log) is left in the work folder.
    QStringList left = QDir(QString::fromStdString(WorkFolder())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    left.removeAll("log");
    EXPECT_EQ(left, QStringList({"reports"}));

    // Pages of one base name.
    const QString base = QFileInfo(first).completeBaseName();
    QStringList pages;
    for (const char* html : {"<p>2</p>", "<p>3</p>"}) {
        QString page;
        // The first page already holds the base name, so the next pages get numbered suffixes:
        // base_2.html, then base_3.html.
        ASSERT_TRUE(ostrel::WriteReportPage(reports, base, html, &page, &error)) << Local(error);
        pages << page;
    }
    EXPECT_EQ(pages, QStringList({reports + base + "_2.html", reports + base + "_3.html"}));
    EXPECT_NE(ReadText(Local(first)).find("Отчет о проверке"), std::string::npos) << "the first page stays";
    EXPECT_EQ(ReadText(Local(pages[1])), "<p>3</p>");
    EXPECT_EQ(Mode(Local(pages[1])), 0600);

    // A deleted reports folder is made anew.
    QDir(reports).removeRecursively();
    QString again;
    ASSERT_TRUE(ostrel::CreateSignatureReport(f().tree, &again, &error)) << Local(error);
    EXPECT_TRUE(QFileInfo::exists(again));
}

// Failures name their reason; nothing is written where it does not belong.
TEST_F(ReportFiles, FailuresSayWhy)
{
    QString page;
    QString error;
    // The reports folder cannot be made: a file holds its name.
    ASSERT_EQ(Shell("mkdir -p " + Quote(WorkFolder()) + " && : > " + Quote(WorkFolder() + "/reports")), 0);
    EXPECT_FALSE(ostrel::CreateSignatureReport(f().tree, &page, &error));
    // The reason may be given in English or in Russian; either way it names the reports folder.
    EXPECT_TRUE(error.contains(QString::fromUtf8("reports")) || error.contains(QString::fromUtf8("отчет")))
        << Local(error);
    EXPECT_TRUE(page.isEmpty());

    // The temporary folder cannot be made: the work folder is a file. The document is not
    // written into the current folder instead.
    ASSERT_EQ(Shell("rm -rf " + Quote(WorkFolder()) + " && : > " + Quote(WorkFolder())), 0);
    // A snapshot of the current folder's files, to show that the failing call left no document
    // there.
    const QStringList before = QDir::current().entryList(QDir::Files);
    error.clear();
    EXPECT_FALSE(ostrel::CreateSignatureReport(f().tree, &page, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(QDir::current().entryList(QDir::Files), before);
    // With a count of zero, Opened reads the log once; an empty result means the opener was never
    // called.
    EXPECT_TRUE(Opened(0).empty());
}

// The reports folder of the work folder is reached by its name from the work folder's check,
// never through a link, and only when it is a folder of the user's own that nobody else may
// write in: otherwise no report is written, the reason names the folder, nothing lands where a
// link leads, and no page is opened.
TEST_F(ReportFiles, AReportsFolderThatIsNoFolderOfTheUsersOwnIsRefused)
{
    const std::string reports = WorkFolder() + "/reports", theirs = dir_.File("theirs");
    const QString shown = QString::fromStdString(reports);
    // The end of the error text for the two link cases, shared by both.
    const QString link = QStringLiteral("\" is a symbolic link: the program follows no link in its work folder. Remove "
                                        "the link, and the program makes its own in its place.");
    struct Case {
        const char* name;
        bool needsRoot;  // only root can give a folder away
        std::string arrange;
        QString why;
    } cases[] = {
        {"a link to a folder of another user's", true,
         "mkdir -m 777 " + Quote(theirs) + " && chown nobody " + Quote(theirs) + " && ln -s " + Quote(theirs) + " " +
             Quote(reports),
         "\"" + shown + link},
        {"a link to a folder of the user's", false,
         "mkdir -m 700 " + Quote(theirs) + " && ln -s " + Quote(theirs) + " " + Quote(reports), "\"" + shown + link},
        {"a folder every user may write in", false,
         "mkdir -m 700 " + Quote(reports) + " && chmod 777 " + Quote(reports),
         "Others than you may write in the folder \"" + shown + "\"."},
        {"a folder another user may write in by its access control list", false,
         "mkdir -m 700 " + Quote(reports) + " && setfacl -m u:nobody:rwx " + Quote(reports),
         "Others than you may write in the folder \"" + shown + "\"."},
        {"a file", false, ": > " + Quote(reports), "\"" + shown + "\" is not a folder. Remove it, and the program makes its own folder in its place."},
    };
    // The cases run one after another in one work folder; each is cleaned up before the next
    // starts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case that gives a folder to another user needs chown, so it is skipped unless the
        // test runs as root.
        if (c.needsRoot && geteuid() != 0)
            continue;
        // The folders above reports are set to 0700, so only the reports entry itself can be the
        // reason for refusal.
        ASSERT_EQ(Shell("mkdir -p " + Quote(WorkFolder()) + " && chmod 700 " + Quote(data_) + "/Dalvoren " +
                        Quote(WorkFolder()) + " && " + c.arrange),
                  0);
        QString page;
        QString error;
        EXPECT_FALSE(ostrel::CreateSignatureReport(f().tree, &page, &error));
        // The whole error text is compared: the common sentence, then the reason for the case.
        EXPECT_EQ(Local(error), Local("The reports folder cannot be used. " + c.why));
        EXPECT_TRUE(page.isEmpty());
        EXPECT_EQ(ReadText(opened_), "");
        // ls -A prints nothing for an empty folder or, with its errors discarded, for a missing
        // one, so the test passes when nothing was written through the link.
        EXPECT_EQ(Shell("[ -z \"$(ls -A " + Quote(theirs) + " 2>/dev/null)\" ]"), 0) << "written where the link leads";
        // Both the link's target and the reports entry are removed, so the next case starts with
        // neither.
        ASSERT_EQ(Shell("rm -rf " + Quote(theirs) + " " + Quote(reports)), 0);
    }
}

// Headless Chromium renders the page with one item per signature and its state.
TEST_F(ReportFiles, ChromiumShowsEverySignature)
{
    QString page;
    QString error;
    ASSERT_TRUE(ostrel::CreateSignatureReport(f().tree, &page, &error)) << Local(error);
    const std::string dom = dir_.File("dom.html");
    const std::string shot = dir_.File("report.png");
    // Chromium runs headless, with its own profile folder inside the test folder.
    const std::string chromium = "chromium --headless --no-sandbox --disable-gpu --user-data-dir=" +
                                 Quote(dir_.File("chromium")) + " ";
    // The page's file URL is fully percent-encoded and then quoted for the shell.
    const std::string url = Quote(QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded).toStdString());
    // --dump-dom prints the DOM after rendering, which is then searched for the signature items.
    ASSERT_EQ(Shell(chromium + "--dump-dom " + url + " >" + Quote(dom) + " 2>/dev/null"), 0);
    ASSERT_EQ(Shell(chromium + "--window-size=1000,3000 --screenshot=" + Quote(shot) + " " + url + " >/dev/null 2>&1"), 0);
    // A screenshot of more than 10000 bytes is taken as a sign that the page drew real content.
    EXPECT_GT(kestrumtest::ReadFile(shot).size(), 10000u);

    // Items of the inner lists are the signatures: each starts with its state.
    const QString text = QString::fromUtf8(QByteArray::fromStdString(ReadText(dom)));
    // Each signature item opens with its bold label, and the capture takes the verdict that
    // follows it.
    QRegularExpression item(QString::fromUtf8("<li><p><b>ЭП: </b>([^<]*)</p>"));
    std::vector<QString> states;
    for (auto it = item.globalMatch(text); it.hasNext();)
        states.push_back(it.next().captured(1));
    std::vector<QString> expected;
    // Walks the tree depth first, taking each node's signatures before its children, to match the
    // order of the items on the page.
    std::function<void(const std::vector<int>&)> walk = [&](const std::vector<int>& ids) {
        for (int id : ids) {
            // The verdict follows this precedence: a zero status means correct, a weak algorithm
            // means not checked, a present token with any status but tsOk means refused with the
            // refusal text, and anything else means not correct. The refusal text is HTML-escaped
            // because the dumped DOM escapes its text.
            for (const auto& s : f().tree.GetNode(id)->signatures)
                expected.push_back(s.signatureStatus == 0 ? QString::fromUtf8("ВЕРНА")
                                   : s.signatureStatus == Kestrum::SignStatusWeakAlgorithm
                                       ? QString::fromUtf8("НЕ ПРОВЕРЕНА (ненадежный алгоритм)")
                                   : !s.timeStampToken.empty() && s.timeStampInfo.status != Kestrum::tsOk
                                       ? QString::fromUtf8("НЕ ПРИНЯТА (штамп времени). ") +
                                             ostrel::TimeStampRefusalText(s).toHtmlEscaped()
                                       : QString::fromUtf8("НЕ ВЕРНА"));
            walk(f().tree.GetChildren(id));
        }
    };
    walk(f().tree.GetRoots());
    EXPECT_EQ(states, expected);
    // A name that looks like markup is shown as text.
    EXPECT_TRUE(text.contains("a &amp; b 'q' &lt;i&gt;x"));
    // The name must not have turned into a real element.
    EXPECT_FALSE(text.contains("<i>x"));
    // When OSTREL_SHOTS is set, the screenshot is copied there; the result of the copy is not
    // checked.
    const char* shots = getenv("OSTREL_SHOTS");
    if (shots != nullptr)
        Shell("cp " + Quote(shot) + " " + Quote(std::string(shots) + "/report.png"));
}
