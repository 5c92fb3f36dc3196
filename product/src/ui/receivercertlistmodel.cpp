/*
 * Backs a five-column table of recipient certificates held in one vector. Rows come from
 * SetCertificates as given, or from AddCertificate at the place its owner name sorts to, and
 * RemoveCertificates drops them. Column 3 shows the same value for every row, taken from the
 * provider type that FindCommonProvider stores, so it keeps the last type found until that call
 * runs again.
 */
#include "ui/receivercertlistmodel.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <functional>
#include <list>
#include <set>

namespace ostrel {

namespace {
QString Tr(const char* text) { return QCoreApplication::translate("QObject", text); }
}  // namespace

bool LessByOwnerName(const utils::CertificatePtr& a, const utils::CertificatePtr& b)
{
    return utils::GetCertSubjectName(a) < utils::GetCertSubjectName(b);
}

ReceiverCertificateListModel::ReceiverCertificateListModel(QObject* parent) : QAbstractTableModel(parent) {}

int ReceiverCertificateListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows, so no item ever has children.
    return parent.isValid() ? 0 : static_cast<int>(m_certs.size());
}

int ReceiverCertificateListModel::columnCount(const QModelIndex&) const
{
    return 5;
}

QVariant ReceiverCertificateListModel::data(const QModelIndex& index, int role) const
{
    // Only display text is served; any other role, or a row outside the vector, gives an empty
    // QVariant.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 ||
        index.row() >= static_cast<int>(m_certs.size()))
        return QVariant();
    const utils::CertificatePtr& cert = m_certs[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
    case 0: return utils::GetCertSubjectName(cert);
    case 1: return utils::GetCertIssuerName(cert);
    case 2: return utils::GetCertExpireDateTime(cert);
    case 3: return utils::GetEncryptAlgName(m_commonProviderType);
    case 4: return utils::GetPublicKeyAlgName(cert);
    default: return Tr("Error");
    }
}

QVariant ReceiverCertificateListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case 0: return Tr("Owner");
    case 1: return Tr("Issuer");
    case 2: return Tr("Valid to");
    case 3: return Tr("Data encryption algorithm");
    case 4: return Tr("Keys encryption algorithm");
    default: return Tr("Error");
    }
}

utils::CertificatePtr ReceiverCertificateListModel::CertificateAt(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_certs.size())) return utils::CertificatePtr();
    return m_certs[static_cast<std::size_t>(row)];
}

void ReceiverCertificateListModel::SetCertificates(const utils::CertificateVector& certs)
{
    beginResetModel();
    m_certs = certs;
    endResetModel();
}

void ReceiverCertificateListModel::AddCertificate(const utils::CertificatePtr& cert)
{
    if (!cert)
        return;
    // Equality compares the certificates themselves, not the pointers, and null entries are
    // skipped.
    for (const utils::CertificatePtr& listed : m_certs)
        if (listed && *listed == *cert)
            return;
    // lower_bound returns the first listed certificate whose owner name is not less than the new
    // one's. For owners "A", "C", adding "B" gives row 1, and a name equal to a listed one goes
    // before it.
    const auto place = std::lower_bound(m_certs.begin(), m_certs.end(), cert, &LessByOwnerName);
    const int row = static_cast<int>(place - m_certs.begin());
    beginInsertRows(QModelIndex(), row, row);
    m_certs.insert(place, cert);
    endInsertRows();
}

void ReceiverCertificateListModel::RemoveCertificates(const QModelIndexList& indexes)
{
    // Several indexes from one row, such as columns 0 and 4 of row 2, collapse into one entry in
    // the set.
    std::set<int, std::greater<int>> rows;
    for (const QModelIndex& index : indexes)
        if (index.isValid() && index.row() < static_cast<int>(m_certs.size())) rows.insert(index.row());
    beginResetModel();
    for (int row : rows)  // highest first, so the lower row numbers stay valid
        m_certs.erase(m_certs.begin() + row);
    endResetModel();
}

bool ReceiverCertificateListModel::FindCommonProvider(std::string& providerName)
{
    // The type is reset before the search, so a failed search leaves column 3 at type 0.
    m_commonProviderType = 0;
    std::list<Kestrum::Certificate> certs;
    for (const utils::CertificatePtr& cert : m_certs)
        if (cert)
            certs.push_back(*cert);
    Kestrum::CryptProviderInfo info;
    // An empty list, or one with only null entries, counts as not found without the search being
    // asked.
    const bool found = !certs.empty() && utils::FindEncryptionProvider(certs, info);
    if (found) {
        providerName = info.name;
        m_commonProviderType = info.type;
    }
    // Column 3 depends on the provider type.
    if (!m_certs.empty()) emit dataChanged(index(0, 3), index(static_cast<int>(m_certs.size()) - 1, 3));
    return found;
}

}  // namespace ostrel
