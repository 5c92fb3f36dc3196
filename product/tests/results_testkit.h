// The verification results that the result dialog and report tests show: real signatures made
// on the crypto library's test PKI by the openssl command (the independent peer) and by our
// library (with a time-stamp from the local time-stamp server), checked by the crypto library,
// arranged in one result tree as the verification task arranges them.
//
//   const resultstest::Fixture& f = resultstest::Fixture::Get();
//   if (!f.Ready()) fail with f.Problem();
//   f.tree: the merged tree; f.Case("revoked") its node id and what the node should show.
#pragma once

#include "../../kestrum/tests/support/helpers.h"
#include "../../kestrum/tests/support/pki.h"
#include <ostrel/localhttpserver.h>

#include "report/verifyresulttree.h"

#include <kestrum/certificate.h>
#include <kestrum/encryption.h>
#include <kestrum/signing.h>
#include <kestrum/tspclient.h>
#include <kestrum/verify.h>

#include <tarnic/attributes.h>
#include <tarnic/signeddata.h>
#include <tarnic/signerinfo.h>
#include <win32/certstore.h>
#include <win32/cryptapi.h>

#include <QString>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace resultstest {

using kestrumtest::Bytes;
using kestrumtest::Pki;
using kestrumtest::Quote;

// What the node of one case should show for each of its signatures, in order.
struct Expected {
    bool signatureValid;
    bool certificateValid;
    bool certificateDecodes;
    bool hasSigningTime;
    int timeStamp;  // -1 no token, 0 a good one, 1 a failed one, 2 one never checked (its signature failed)
};

struct Case {
    std::string name;
    int id = 0;                      // node id in the tree
    std::vector<Expected> expected;  // one per signature; empty for a failed check
};

class Fixture {
public:
    static const Fixture& Get() {
        static Fixture fixture;
        return fixture;
    }

    bool Ready() const { return problem_.empty(); }
    const std::string& Problem() const { return problem_; }
    const std::string& Dir() const { return dir_.Path(); }
    const Case& CaseOf(const std::string& name) const { return cases_.at(name); }
    const std::map<std::string, Case>& Cases() const { return cases_; }

    ostrel::tasks::VerifyResultTree tree;

private:
    // A path of the source tree: __FILE__ is relative to the build folder (the parent of the
    // programs' folder) unless the compiler was given an absolute one.
    static std::string SourcePath(const std::string& file) {
        return file.empty() || file[0] == '/' ? file : kestrumtest::ProgramDir() + "/../" + file;
    }
    static std::string TsaServerScript() {
        const std::string self = SourcePath(__FILE__);
        return self.substr(0, self.rfind('/')) + "/../../pomrel/tests/tsa/tsa_server.py";
    }

    Fixture() : dir_("ostrel-results") {
        // The PKI that ctest made once for the run (the fixture kestrum_pki) lies in the build
        // folder; the program's environment holds only the offscreen platform.
        setenv("KESTRUM_TEST_PKI", (kestrumtest::ProgramDir() + "/../kestrum/test-pki").c_str(), 0);
        const Pki& pki = Pki::Get();
        if (!pki.Ready()) {
            problem_ = pki.Problem();
            return;
        }
        Build(pki);
    }

    std::string File(const std::string& name) const { return dir_.File(name); }

    bool Fail(const std::string& what) {
        if (problem_.empty())
            problem_ = what + "\n" + kestrumtest::ReadText(Pki::Get().File("openssl.log"));
        return false;
    }

    bool Data(const std::string& name, unsigned seed) {
        return kestrumtest::WriteFile(File(name), kestrumtest::SeededPattern(1500, seed)) || Fail("write " + name);
    }

    // `openssl cms -sign` with GOST R 34.11-94 by the named signers; attached unless detached.
    bool PeerSign(const std::vector<std::string>& signers, const std::string& in, const std::string& out,
                  bool detached = false, const std::string& digest = "md_gost94") {
        std::string args = "cms -sign -binary -md " + digest + " -in " + Quote(File(in)) + " -outform DER -out " +
                           Quote(File(out)) + (detached ? "" : " -nodetach");
        for (const std::string& name : signers)
            args += kestrumtest::SignerArgs(Pki::Get(), name);
        return Pki::Get().Openssl(args) || Fail("openssl cms -sign " + out);
    }

    static Kestrum::Certificate MyCert(const std::string& name) {
        PCCERT_CONTEXT found = nullptr;
        if (!Kestrum::StoreOperation::FindCertFromBlob(Pki::Get().Der(name), L"", found) || found == nullptr)
            return Kestrum::Certificate();
        Kestrum::Certificate certificate(found);
        CertFreeCertificateContext(found);
        return certificate;
    }

    static std::wstring W(const std::string& path) { return Kestrum::AnsiToWide(path); }

    static ostrel::tasks::VerifyResultNode CheckAttached(const std::string& path) {
        ostrel::tasks::VerifyResultNode node;
        node.kind = ostrel::tasks::SignFile;
        node.signFile = QString::fromLocal8Bit(path.c_str());
        std::list<Kestrum::SignCheckingResult> results;
        Kestrum::Result error;
        const bool ok = Kestrum::VerifyAttachSignFile(W(path), nullptr, results, nullptr, &error);
        node.status = ok ? ostrel::tasks::Succeeded : ostrel::tasks::Failed;
        if (ok)
            node.signatures = results;
        return node;
    }

    static ostrel::tasks::VerifyResultNode CheckDetached(const std::string& data, const std::string& signature) {
        ostrel::tasks::VerifyResultNode node;
        node.kind = ostrel::tasks::SignFile;
        node.dataFile = QString::fromLocal8Bit(data.c_str());
        node.signFile = QString::fromLocal8Bit(signature.c_str());
        std::list<Kestrum::SignCheckingResult> results;
        Kestrum::Result error;
        const bool ok = Kestrum::VerifyDetachSignFile(W(data), W(signature), nullptr, results, nullptr, &error);
        node.status = ok ? ostrel::tasks::Succeeded : ostrel::tasks::Failed;
        if (ok)
            node.signatures = results;
        return node;
    }

    void Add(const std::string& name, int parentId, const ostrel::tasks::VerifyResultNode& node,
             std::vector<Expected> expected) {
        Case c;
        c.name = name;
        c.id = tree.AddNode(parentId, node);
        c.expected = std::move(expected);
        cases_[name] = c;
    }

    // Edits the first signer of a DER SignedData file.
    static bool EditFirstSigner(const std::string& path, const std::function<bool(tarnic::MessageSignerInfo&)>& edit) {
        Bytes der = kestrumtest::ReadFile(path);
        tarnic::SignData signedData;
        int error = 0;
        if (!signedData.ReadObject(der.data(), static_cast<DWORD>(der.size()), &error) || error != 0 ||
            signedData.signerInfos.empty())
            return false;
        tarnic::MessageSignerInfo signer;
        IdentObj& encoded = signedData.signerInfos.front();
        if (signer.ReadData(encoded.pbData, encoded.cbData, &error) == 0 || error != 0 || !edit(signer))
            return false;
        encoded = signer.WriteData(&error);
        const IdentObj out = signedData.WriteObject(&error);
        return error == 0 && kestrumtest::WriteFile(path, Bytes(out.pbData, out.pbData + out.cbData));
    }

    // The signature value in encoded order (the signer info keeps it reversed).
    static Bytes SignatureValue(const tarnic::MessageSignerInfo& signer) {
        Bytes value(signer.signature.pbData, signer.signature.pbData + signer.signature.cbData);
        std::reverse(value.begin(), value.end());
        return value;
    }

    // An RFC 3161 token of the kit's TSA over the bytes.
    bool Token(const Bytes& stamped, Bytes& token) {
        const Pki& pki = Pki::Get();
        const std::string data = File("stamped.bin");
        if (!kestrumtest::WriteFile(data, stamped) ||
            !pki.Openssl("ts -query -data " + Quote(data) + " -md_gost94 -cert -out " + Quote(File("q.tsq"))) ||
            !pki.Openssl("ts -reply -queryfile " + Quote(File("q.tsq")) + " -token_out -out " +
                         Quote(File("token.der"))))
            return Fail("openssl ts");
        token = kestrumtest::ReadFile(File("token.der"));
        return true;
    }

    bool AddToken(const std::string& path, bool good) {
        Bytes token;
        Bytes value;
        if (!EditFirstSigner(path, [&](tarnic::MessageSignerInfo& s) {
                value = SignatureValue(s);
                return true;
            }))
            return Fail("read " + path);
        if (!good)
            value[0] ^= 0x01;   // a token that stamps something else
        if (!Token(value, token))
            return false;
        return EditFirstSigner(path, [&](tarnic::MessageSignerInfo& s) {
                   tarnic::OneAttributesSet attribute;
                   attribute.setAttrOID(CZURString("1.2.840.113549.1.9.16.2.14"));
                   attribute.pushBackEntry(IdentObj(token.data(), static_cast<DWORD>(token.size())));
                   s.unsignedAttributes.push_back(attribute);
                   return true;
               }) ||
               Fail("add token to " + path);
    }

    // Flips one byte of the data file's content inside its attached signature.
    bool FlipContentByte(const std::string& data) {
        const Bytes content = kestrumtest::ReadFile(File(data));
        Bytes signature = kestrumtest::ReadFile(File(data + ".sig"));
        const auto at = std::search(signature.begin(), signature.end(), content.begin(), content.end());
        if (content.empty() || at == signature.end())
            return Fail("the content of " + data + " is not in its signature");
        *(at + static_cast<std::ptrdiff_t>(content.size() / 2)) ^= 0x01;
        return kestrumtest::WriteFile(File(data + ".sig"), signature) || Fail("write " + data + ".sig");
    }

    // Drops the signing-time attribute and signs the attributes anew with the kit's key.
    bool DropSigningTime(const std::string& path, const std::string& signer) {
        const Pki& pki = Pki::Get();
        return EditFirstSigner(path, [&](tarnic::MessageSignerInfo& s) {
                   auto& attributes = s.signedAttributes;
                   const auto before = attributes.size();
                   attributes.remove_if([](tarnic::OneAttributesSet& a) {
                       return std::string(static_cast<const char*>(a.getAttrOID())) == "1.2.840.113549.1.9.5";
                   });
                   if (attributes.size() + 1 != before)
                       return false;
                   tarnic::AttributesList set(s.signedAttributes);
                   set.tagNumber = 17;
                   set.universal = true;
                   int error = 0;
                   const IdentObj der = set.WriteData(&error);
                   const std::string in = File("attributes.der");
                   const std::string out = File("attributes.sig");
                   if (!kestrumtest::WriteFile(in, Bytes(der.pbData, der.pbData + der.cbData)) ||
                       !pki.Openssl("dgst -md_gost94 -binary -sign " + Quote(pki.KeyPath(signer)) + " -out " +
                                    Quote(out) + " " + Quote(in)))
                       return false;
                   Bytes value = kestrumtest::ReadFile(out);
                   std::reverse(value.begin(), value.end());
                   s.signature.Assign(value.data(), static_cast<DWORD>(value.size()));
                   return !value.empty();
               }) ||
               Fail("drop the signing time of " + path);
    }

    // The odd file name: text that HTML and XML must not take for markup, and characters XML
    // 1.0 cannot hold.
    static std::string OddName() { return "a & b 'q' <i>x \"z\"\x01\x1b.doc"; }

    // Signs, stamps, encrypts and packs the files of every case into the fixture's folder.
    bool MakeFiles(const Pki& pki) {
        for (const char* name : {"valid", "stamped", "badstamp", "notime", "secret"}) {
            const std::string data = std::string(name) + ".doc";
            if (!Data(data, static_cast<unsigned>(data.size())) || !PeerSign({"signer"}, data, data + ".sig"))
                return false;
        }
        for (const char* name : {"expired", "revoked", "notyet"}) {
            const std::string data = std::string(name) + ".doc";
            if (!Data(data, 7) || !PeerSign({name}, data, data + ".sig"))
                return false;
        }
        if (!Data("pair.doc", 3) || !PeerSign({"signer"}, "pair.doc", "pair.doc.sig", true) ||
            !Data("changed.doc", 4) || !PeerSign({"signer"}, "changed.doc", "changed.doc.sig", true) ||
            !Data("changed.doc", 5) || !Data("two.doc", 10) || !PeerSign({"signer", "expired"}, "two.doc", "two.doc.sig") ||
            !Data(OddName(), 12) || !PeerSign({"names"}, OddName(), OddName() + ".sig") ||
            !Data("tampered.doc", 6) || !PeerSign({"signer"}, "tampered.doc", "tampered.doc.sig") ||
            !Data("weak.doc", 16) || !PeerSign({"rsa-signer"}, "weak.doc", "weak.doc.sig", false, "md5"))
            return false;
        if (!EditFirstSigner(File("tampered.doc.sig"), [](tarnic::MessageSignerInfo& s) {
                Bytes value(s.signature.pbData, s.signature.pbData + s.signature.cbData);
                value[value.size() / 2] ^= 0x10;
                s.signature.Assign(value.data(), static_cast<DWORD>(value.size()));
                return true;
            }))
            return Fail("tamper");
        if (!AddToken(File("stamped.doc.sig"), true) || !AddToken(File("badstamp.doc.sig"), false) ||
            !DropSigningTime(File("notime.doc.sig"), "signer"))
            return false;
        // Good tokens on signatures that then fail: a detached one checked against other data, an
        // attached one whose content changed by one byte.
        if (!Data("stampedpair.doc", 17) || !PeerSign({"signer"}, "stampedpair.doc", "stampedpair.doc.sig", true) ||
            !AddToken(File("stampedpair.doc.sig"), true) || !Data("stampedpair.doc", 18) ||
            !Data("stampedflip.doc", 19) || !PeerSign({"signer"}, "stampedflip.doc", "stampedflip.doc.sig") ||
            !AddToken(File("stampedflip.doc.sig"), true) || !FlipContentByte("stampedflip.doc"))
            return false;
        if (!kestrumtest::WriteFile(File("broken.doc.sig"), Bytes{0x30, 0x80, 0x06, 0x09, 0x2A}))
            return Fail("write broken.doc.sig");
        if (!pki.Openssl("cms -encrypt -binary -gost89 -in " + Quote(File("secret.doc.sig")) + " -outform DER -out " +
                         Quote(File("secret.doc.sig.enc")) + " " + Quote(pki.CertPath("recipient"))))
            return Fail("encrypt secret.doc.sig");
        // An attached signature of empty data.
        if (!kestrumtest::WriteFile(File("empty.doc"), Bytes()) || !PeerSign({"signer"}, "empty.doc", "empty.doc.sig"))
            return Fail("empty.doc.sig");
        if (!Data("m2.txt", 14) || !Data("plain.txt", 15) || !PeerSign({"signer"}, "m2.txt", "m2.txt.sig", true) ||
            kestrumtest::Shell("cd " + Quote(Dir()) +
                               " && python3 -c 'import sys, zipfile; z = zipfile.ZipFile(\"bundle.zip\", \"w\");"
                               " [z.write(f) for f in sys.argv[1:]]; z.close()' valid.doc.sig m2.txt m2.txt.sig plain.txt") != 0)
            return Fail("bundle.zip");

        // Our library's signature with a time-stamp of the local time-stamp server.
        testsupport::ChildProcess server;
        const std::string log = File("tsa.log");
        if (!server.Start({"python3", TsaServerScript(), "--conf", pki.OpensslConf(), "--requests",
                           File("tsa.requests"), "--lifetime", "120"},
                          log) ||
            !testsupport::WaitForText(log, "READY "))
            return Fail("the local time-stamp server does not start");
        const std::string ready = kestrumtest::ReadText(log);
        Kestrum::tspserverinfo tsa;
        tsa.url = W("http://127.0.0.1:" + std::to_string(std::stoul(ready.substr(ready.find("READY ") + 6))) + "/");
        tsa.requestCert = true;
        Kestrum::Result error;
        if (!Data("library.doc", 2) ||
            !Kestrum::SignAttachFile(W(File("library.doc")), W(File("library.doc.sig")), MyCert("signer"),
                                     CALG_GOST_R3411_94, 0x20, &tsa, false, nullptr, &error))
            return Fail("SignAttachFile with a time-stamp: code " + std::to_string(error.code));
        return true;
    }

    // Checks the files as the verification task does and arranges the nodes.
    bool CheckFiles() {
        using ostrel::tasks::VerifyResultNode;
        const Expected good{true, true, true, true, -1};
        const Expected badCertificate{true, false, true, true, -1};
        Add("valid", 0, CheckAttached(File("valid.doc.sig")), {good});
        Add("library", 0, CheckAttached(File("library.doc.sig")), {{true, true, true, true, 0}});
        Add("pair", 0, CheckDetached(File("pair.doc"), File("pair.doc.sig")), {good});
        Add("changed", 0, CheckDetached(File("changed.doc"), File("changed.doc.sig")), {{false, true, true, true, -1}});
        Add("tampered", 0, CheckAttached(File("tampered.doc.sig")), {{false, true, true, true, -1}});
        for (const char* name : {"expired", "revoked", "notyet"})
            Add(name, 0, CheckAttached(File(std::string(name) + ".doc.sig")), {badCertificate});
        Add("stamped", 0, CheckAttached(File("stamped.doc.sig")), {{true, true, true, true, 0}});
        Add("badstamp", 0, CheckAttached(File("badstamp.doc.sig")), {{false, true, true, true, 1}});
        Add("stampedpair", 0, CheckDetached(File("stampedpair.doc"), File("stampedpair.doc.sig")),
            {{false, true, true, true, 2}});
        Add("stampedflip", 0, CheckAttached(File("stampedflip.doc.sig")), {{false, true, true, true, 2}});
        Add("two", 0, CheckAttached(File("two.doc.sig")), {good, badCertificate});
        Add("notime", 0, CheckAttached(File("notime.doc.sig")), {{true, true, true, false, -1}});
        Add("names", 0, CheckAttached(File(OddName() + ".sig")), {good});
        // MD5: not checked, reported as a weak algorithm.
        Add("weak", 0, CheckAttached(File("weak.doc.sig")), {{false, true, true, true, -1}});

        // A signer certificate that does not decode.
        VerifyResultNode garbled = CheckAttached(File("valid.doc.sig"));
        if (garbled.signatures.size() != 1)
            return Fail("valid.doc.sig has no signature");
        const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
        garbled.signatures.front().signerCertificate.Assign(junk, sizeof(junk));
        Add("garbled", 0, garbled, {{true, true, false, true, -1}});
        Add("broken", 0, CheckAttached(File("broken.doc.sig")), {});

        // The encrypted attached signature, decrypted by our library into a folder of its own.
        const std::string decrypted = File("dec/secret.doc.sig");
        Kestrum::Result error;
        if (kestrumtest::Shell("mkdir -p " + Quote(File("dec"))) != 0 ||
            !Kestrum::FileDecrypt(W(File("secret.doc.sig.enc")), W(decrypted), nullptr, &error))
            return Fail("decrypt secret.doc.sig.enc: code " + std::to_string(error.code));
        VerifyResultNode encrypted;
        encrypted.kind = ostrel::tasks::EncryptedFile;
        encrypted.status = ostrel::tasks::Succeeded;
        encrypted.dataFile = QString::fromLocal8Bit(File("secret.doc.sig.enc").c_str());
        Add("encrypted", 0, encrypted, {});
        Add("secret", CaseOf("encrypted").id, CheckAttached(decrypted), {good});

        // The archive of an attached signature, a detached pair and a plain file, unpacked.
        if (kestrumtest::Shell("cd " + Quote(Dir()) + " && mkdir -p unz && cd unz && unzip -qo ../bundle.zip") != 0)
            return Fail("unzip bundle.zip");
        VerifyResultNode zip;
        zip.kind = ostrel::tasks::ZipFile;
        zip.status = ostrel::tasks::Succeeded;
        zip.dataFile = QString::fromLocal8Bit(File("bundle.zip").c_str());
        Add("zip", 0, zip, {});
        Add("member", CaseOf("zip").id, CheckAttached(File("unz/valid.doc.sig")), {good});
        Add("memberpair", CaseOf("zip").id, CheckDetached(File("unz/m2.txt"), File("unz/m2.txt.sig")), {good});
        return true;
    }

    // The files are made once for the PKI of the run and kept beside it (test programs run in
    // parallel: the first makes them under a lock, the others copy them).
    bool Build(const Pki& pki) {
        const char* prepared = getenv("KESTRUM_TEST_PKI");
        const std::string cache = prepared != nullptr ? std::string(prepared) + "-results-3" : std::string();
        const std::string stamp = kestrumtest::ReadText(pki.DerPath("gost-ca"));
        int lock = -1;
        if (!cache.empty()) {
            lock = open((cache + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
            if (lock >= 0)
                flock(lock, LOCK_EX);
        }
        bool ok;
        if (!cache.empty() && kestrumtest::ReadText(cache + "/gost-ca.der") == stamp && !stamp.empty()) {
            ok = kestrumtest::Shell("cp -a " + Quote(cache + "/.") + " " + Quote(Dir())) == 0 || Fail("copy " + cache);
        } else {
            ok = MakeFiles(pki);
            if (ok && !cache.empty()) {
                kestrumtest::Shell("rm -rf " + Quote(cache) + " " + Quote(cache + ".new") + " && cp -a " + Quote(Dir()) +
                                   " " + Quote(cache + ".new") + " && cp " + Quote(pki.DerPath("gost-ca")) + " " +
                                   Quote(cache + ".new/gost-ca.der") + " && mv " + Quote(cache + ".new") + " " +
                                   Quote(cache));
            }
        }
        if (lock >= 0)
            close(lock);
        return ok && CheckFiles();
    }

    kestrumtest::TempDir dir_;
    std::string problem_;
    std::map<std::string, Case> cases_;
};

}  // namespace resultstest
