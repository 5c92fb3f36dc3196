#include "tasks/encrypttask.h"

#include "core/ostrelcertindent.h"
#include "core/ostrelerrors.h"
#include "core/ostrellogging.h"
#include "core/ostrelsettings.h"
#include "core/ostrelutils.h"
#include "core/temporaries.h"
#include "core/ostrelutils_cert.h"
#include "tasks/taskfiles.h"

#include <kestrum/encryption.h>
#include <kestrum/result.h>
#include <kestrum/smartwrapper.h>

#include <QCoreApplication>
#include <QFile>

#include <list>

namespace ostrel {
namespace tasks {

QString CryptoEncrypter::GetName() const
{
    return QCoreApplication::translate("QObject", "Encryption");
}

bool CryptoEncrypter::InitializeImpl(const QString& input, const QString& output, QObject* service)
{
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoEncrypter::InitializeImpl",
                    logging::ParamsToString(input, output, static_cast<const void*>(service)));
    inFile = input;
    outFile = output;
    if (!settings::HasCurrentReceiverCerts()) {
        OSTREL_LOG(logging::warning) << "ERROR: In input data";
        return false;
    }
    if (outFile.isEmpty()) outFile = utils::AddEncExtension(inFile);
    return AskReplaceOutput(service, outFile);
}

TaskResult CryptoEncrypter::ExecSubTaskImpl()
{
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoEncrypter::ExecSubTaskImpl", std::string());
    OSTREL_LOG(logging::debug) << "In file: " << qAsConst(inFile);
    OSTREL_LOG(logging::debug) << "Out file: " << qAsConst(outFile);

    const auto fail = [this](TaskErrorCode code) {
        return TaskResult(inFile, outFile, GetTaskErrorText(code), QString());
    };
    if (inFile.isEmpty()) {
        OSTREL_LOG(logging::error) << "Input file is empty";
        return fail(errInFileIsEmpty);
    }
    // A file of a temporary folder is read through the folder's descriptor; a work folder
    // replaced since the folder was made fails the step before and after the file is encrypted.
    const StepOutput output(ShownOutput());
    const QString input = m_inputFolder != nullptr ? m_inputFolder->Reach(inFile) : inFile;
    Reason replaced;
    if (m_inputFolder != nullptr && !m_inputFolder->Unchanged(&replaced)) return output.NotMade(inFile, replaced);
    if (!QFile::exists(input)) {
        OSTREL_LOG(logging::error) << "Input file does not exist";
        return fail(errInFileDoesntExist);
    }

    // The library writes into a private file of the work folder, named relative to the folder the
    // work folder's check opened. A work folder that cannot be used now (nor its settings, which
    // read as their defaults then) fails the step before anything else, saying why.
    const utils::TempOutput temp;
    if (!temp.IsValid()) return output.NotMade(inFile, temp.Problem());

    // The step's own copy of the recipients, in the order the user chose them.
    std::list<Kestrum::Certificate> recipients;
    for (const utils::CertificatePtr& cert : settings::CurrentReceiverCerts())
        recipients.push_back(cert ? *cert : Kestrum::Certificate());

    Kestrum::CryptProviderInfo providerInfo;
    Kestrum::CryptProvWrapper provider(0);
    if (recipients.empty() || !utils::FindEncryptionProvider(recipients, providerInfo, &provider)) {
        OSTREL_LOG(logging::error) << "Can't find a suitable crypto provider for selected certificates";
        return fail(errCSPNotFoundForEncCerts);
    }

    // The output takes its name only after success, so a failure never touches what is at the
    // output path.
    QByteArray algOid = settings::EncryptAlgId(providerInfo.type).toLatin1();
    Kestrum::Result result;
    if (!Kestrum::FileEncrypt(utils::qs2ws(input), LibraryOutput(temp), recipients, provider.handle, algOid.data(),
                              settings::Base64Encoding(), nullptr, &result)) {
        OSTREL_LOG(logging::error) << "Kestrum::FileEncrypt failed";
        return output.LibraryFailure(inFile, temp.Path(), NamingFileAs(result, input, inFile));
    }
    if (m_inputFolder != nullptr && !m_inputFolder->Unchanged(&replaced)) return output.NotMade(inFile, replaced);
    utils::MoveError placeError;
    if (!PlaceOutput(temp, outFile, &placeError))
        return output.PlacementFailure(inFile, temp.Path(), outFile, placeError, errReplacingFile);
    outFiles.append(outFile);
    return TaskResult(inFile, outFile);
}

}  // namespace tasks
}  // namespace ostrel
