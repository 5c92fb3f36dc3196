// The table of recipient certificates: owner, issuer, end of validity, the data encryption
// algorithm of the provider that will encrypt and each certificate's key algorithm.
#pragma once

#include "core/ostrelutils_cert.h"

#include <QAbstractTableModel>
#include <QModelIndexList>

#include <string>

namespace ostrel {

// True when a's subject display name is less than b's (UTF-16 code units, case-sensitive).
bool LessByOwnerName(const utils::CertificatePtr& a, const utils::CertificatePtr& b);

// Texts are translated in the context "QObject".
class ReceiverCertificateListModel : public QAbstractTableModel {
public:
    explicit ReceiverCertificateListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const utils::CertificateVector& Certificates() const { return m_certs; }
    utils::CertificatePtr CertificateAt(int row) const;
    // Replaces the list with the given one as it is (order kept, no duplicate test).
    void SetCertificates(const utils::CertificateVector& certs);
    // Adds the certificate at its place by owner name, unless an equal one is listed.
    void AddCertificate(const utils::CertificatePtr& cert);
    // Removes the rows of the indexes (each row once).
    void RemoveCertificates(const QModelIndexList& indexes);
    // Looks for one provider that can encrypt for all recipients; its name in providerName.
    // The common provider type (column 3) becomes its type, or 0 when there is none.
    bool FindCommonProvider(std::string& providerName);

private:
    utils::CertificateVector m_certs;
    unsigned m_commonProviderType = 0;
};

}  // namespace ostrel
