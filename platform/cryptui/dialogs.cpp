/*
 * Builds the two modal certificate dialogs and the drawn icons they share. The selection dialog
 * duplicates every context it lists and frees them in its destructor. Each row records its
 * position in that array, so sorting never breaks the link between a row and its certificate. The
 * view dialog takes its own reference to the certificate and builds one Chain from it, the extra
 * stores and the revocation flag, before any page is made, because all three pages read that
 * chain. "Просмотр сертификата" in either dialog opens a further view dialog through
 * ShowCertificate, nested modally over the current one.
 */
#include "dialogs.h"

#include "certinfo.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrelcryptui {

namespace {

enum class Health { Good, Warning, Bad };

// Problems of revocation alone are a warning; anything else makes the certificate unusable.
Health HealthOf(DWORD status) {
    // Example: a status of CERT_TRUST_REVOCATION_STATUS_UNKNOWN alone is a Warning, but the same
    // bit together with CERT_TRUST_IS_NOT_TIME_VALID is Bad, because a bit outside the two
    // revocation bits is left after the mask.
    const DWORD revocationOnly = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    if (status == 0) return Health::Good;
    return (status & ~revocationOnly) == 0 ? Health::Warning : Health::Bad;
}

// A certificate drawn at the given size, with a mark for its health.
QIcon CertificateIcon(Health health, int size = 32) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Every coordinate is drawn on a 32-pixel grid and scaled by s, so 16 gives s = 0.5 and 40
    // gives s = 1.25.
    const qreal s = size / 32.0;
    p.setPen(QPen(QColor(90, 90, 110), 1.2 * s));
    p.setBrush(QColor(250, 248, 235));
    p.drawRoundedRect(QRectF(2 * s, 5 * s, 26 * s, 19 * s), 2 * s, 2 * s);
    p.setPen(QPen(QColor(120, 130, 160), 1.5 * s));
    // Three text lines; the third is shorter because it ends at 14 instead of 22.
    for (int i = 0; i < 3; ++i) p.drawLine(QPointF(6 * s, (10 + 4 * i) * s), QPointF((i == 2 ? 14 : 22) * s, (10 + 4 * i) * s));
    // The seal with its ribbons.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 60, 50));
    QPainterPath ribbon;
    ribbon.moveTo(19 * s, 20 * s);
    ribbon.lineTo(17 * s, 29 * s);
    ribbon.lineTo(20 * s, 27 * s);
    ribbon.lineTo(23 * s, 29 * s);
    ribbon.lineTo(21.5 * s, 20 * s);
    p.drawPath(ribbon);
    p.setBrush(QColor(220, 170, 40));
    p.drawEllipse(QPointF(20.5 * s, 19 * s), 4 * s, 4 * s);
    // The mark takes the lower left corner; at small sizes it grows, so that it stays legible.
    const qreal m = std::max<qreal>(13 * s, 10);
    const QRectF mark(0, size - m, m, m);
    // Good health draws no mark. Bad draws a red disc with a white cross inset by 30% of the mark,
    // and Warning draws a yellow triangle with an exclamation sign.
    if (health == Health::Bad) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(210, 30, 30));
        p.drawEllipse(mark);
        p.setPen(QPen(Qt::white, std::max<qreal>(2 * s, 1.5), Qt::SolidLine, Qt::RoundCap));
        const qreal in = m * 0.3;
        p.drawLine(mark.topLeft() + QPointF(in, in), mark.bottomRight() - QPointF(in, in));
        p.drawLine(mark.topRight() + QPointF(-in, in), mark.bottomLeft() + QPointF(in, -in));
    } else if (health == Health::Warning) {
        QPainterPath triangle;
        triangle.moveTo(mark.center().x(), mark.top());
        triangle.lineTo(mark.right(), mark.bottom());
        triangle.lineTo(mark.left(), mark.bottom());
        triangle.closeSubpath();
        p.setBrush(QColor(240, 190, 20));
        p.setPen(QPen(QColor(120, 90, 0), 1));
        p.drawPath(triangle);
        p.setPen(QPen(Qt::black, std::max<qreal>(1.8 * s, 1.4), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(mark.center().x(), mark.top() + m * 0.35), QPointF(mark.center().x(), mark.top() + m * 0.65));
        p.drawPoint(QPointF(mark.center().x(), mark.top() + m * 0.85));
    }
    // The painter must end before the pixmap is copied into the icon.
    p.end();
    return QIcon(pixmap);
}

// A label in the widget's own font made bold. The caller's layout takes ownership.
QLabel* BoldLabel(const QString& text) {
    QLabel* label = new QLabel(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// A wrapping, mouse-selectable label for a value, so that long names wrap and can be copied.
QLabel* ValueLabel(const QString& text) {
    QLabel* label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Sorts a column by the value kept under Qt::UserRole when there is one (dates).
class SortableItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Only the expiry column stores a QDateTime under Qt::UserRole, so that column sorts by date
    // rather than by its dd.MM.yyyy text, which would order by day first. Column 0 keeps its index
    // under UserRole + 1, not UserRole, so it falls back to locale-aware text comparison.
    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
        const QVariant a = data(column, Qt::UserRole), b = other.data(column, Qt::UserRole);
        if (a.isValid() && b.isValid()) return a.toDateTime() < b.toDateTime();
        return text(column).localeAwareCompare(other.text(column)) < 0;
    }
};

// A nested view with the default title, opened on the first page, over the dialog that asked for
// it.
void ShowCertificate(QWidget* parent, PCCERT_CONTEXT cert, DWORD flags, const QVector<HCERTSTORE>& stores) {
    ViewCertificateDialog dialog(parent, cert, QString(), flags, stores, 0);
    dialog.exec();
}

}  // namespace

// ---- Selection ----

SelectCertificateDialog::SelectCertificateDialog(QWidget* parent, const QString& title, const QString& prompt,
                                                 const QVector<PCCERT_CONTEXT>& certs, bool multiple)
    : QDialog(parent), list_(new QTreeWidget), certs_(certs) {
    // An empty title or prompt from the caller is replaced by the built-in Russian text.
    setWindowTitle(title.isEmpty() ? QString::fromUtf8("Выбор сертификата") : title);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The dialog holds its own reference to each context, so the caller may free its references
    // once construction returns. The destructor releases these references.
    for (PCCERT_CONTEXT& cert : certs_) cert = CertDuplicateCertificateContext(cert);

    QLabel* promptLabel = new QLabel(prompt.isEmpty() ? QString::fromUtf8(multiple ? "Выберите сертификаты из списка."
                                                                                   : "Выберите сертификат из списка.")
                                                      : prompt);
    promptLabel->setObjectName(QStringLiteral("prompt"));
    promptLabel->setWordWrap(true);

    list_->setObjectName(QStringLiteral("certList"));
    list_->setRootIsDecorated(false);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(multiple ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    list_->setHeaderLabels({QString::fromUtf8("Кому выдан"), QString::fromUtf8("Кем выдан"),
                            QString::fromUtf8("Действителен по"), QString::fromUtf8("Понятное имя")});
    // Every row gets the Good icon; no trust check is made for the list.
    const QIcon icon = CertificateIcon(Health::Good, 16);
    for (int i = 0; i < certs_.size(); ++i) {
        PCCERT_CONTEXT cert = certs_[i];
        SortableItem* item = new SortableItem(list_);
        item->setIcon(0, icon);
        item->setText(0, SubjectName(cert));
        item->setText(1, IssuerName(cert));
        const QDateTime expiry = LocalTime(cert->pCertInfo->NotAfter);
        item->setText(2, expiry.toString(QStringLiteral("dd.MM.yyyy")));
        item->setData(2, Qt::UserRole, expiry);
        item->setText(3, FriendlyName(cert));
        // The index into certs_ survives sorting, which reorders the rows. selected() and
        // viewCurrent() map a row back to its context through it.
        item->setData(0, Qt::UserRole + 1, i);
    }
    // Sorting is turned on only after the rows are filled, then set to subject ascending.
    list_->setSortingEnabled(true);
    list_->sortByColumn(0, Qt::AscendingOrder);
    // Each column as wide as its header and its widest text (at least the usual width of the
    // names and the date), so that no name is cut.
    const QAbstractItemView* items = list_;
    // Minimum widths for subject, issuer and date. The friendly-name column has none and takes
    // only its header or widest text.
    const int usual[] = {200, 200, 150, 0};
    int columnsWidth = 0;
    for (int column = 0; column < list_->columnCount(); ++column) {
        // Example: with a header hint of 90 and a widest subject of 240, column 0 gets max(200,
        // 90, 240) = 240.
        const int width = std::max(
            {usual[column], list_->header()->sectionSizeHint(column), items->sizeHintForColumn(column)});
        list_->header()->resizeSection(column, width);
        columnsWidth += width;
    }
    // In single selection, making the first row current also selects it, so OK starts enabled
    // whenever the list is not empty.
    if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));

    QPushButton* view = new QPushButton(QString::fromUtf8("Просмотр сертификата"));
    view->setObjectName(QStringLiteral("viewButton"));
    QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->setObjectName(QStringLiteral("buttons"));
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QString::fromUtf8("Отмена"));

    QHBoxLayout* row = new QHBoxLayout;
    row->addWidget(view);
    row->addStretch();
    row->addWidget(buttons);
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addWidget(promptLabel);
    layout->addWidget(list_);
    layout->addLayout(row);

    connect(view, &QPushButton::clicked, this, [this] { viewCurrent(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A double-click accepts only when something is selected, the same rule that enables OK.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (!selected().isEmpty()) accept();
    });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { updateButtons(); });
    updateButtons();
    // As wide as the columns need, within the screen.
    layout->activate();
    const QMargins margins = layout->contentsMargins();
    // Example: columns of 670, margins of 11 each, a 1-pixel frame and a 16-pixel scroll bar give
    // 710. That is clamped to the available screen width minus 16, and then raised to 760. Because
    // the floor comes after the clamp, a narrow screen still gets 760.
    int width = columnsWidth + margins.left() + margins.right() + 2 * list_->frameWidth() +
                style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_);
    if (const QScreen* screen = parent != nullptr && parent->screen() != nullptr ? parent->screen()
                                                                                 : QGuiApplication::primaryScreen())
        width = std::min(width, screen->availableGeometry().width() - 16);
    resize(std::max(760, width), 380);
}

// Releases the references taken in the constructor. Contexts handed out by selected() are these
// same references, so a caller that keeps one must duplicate it, as CryptUIDlgSelectCertificateW
// does.
SelectCertificateDialog::~SelectCertificateDialog() {
    for (PCCERT_CONTEXT cert : certs_) CertFreeCertificateContext(cert);
}

QVector<PCCERT_CONTEXT> SelectCertificateDialog::selected() const {
    QVector<PCCERT_CONTEXT> out;
    // Walks the rows in their current, sorted order and maps each selected row back to certs_
    // through the index kept under UserRole + 1.
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        if (item->isSelected()) out.push_back(certs_[item->data(0, Qt::UserRole + 1).toInt()]);
    }
    return out;
}

void SelectCertificateDialog::viewCurrent() {
    QTreeWidgetItem* item = list_->currentItem();
    if (item == nullptr) return;
    // The nested view checks revocation and searches no extra stores.
    ShowCertificate(this, certs_[item->data(0, Qt::UserRole + 1).toInt()], CRYPTUI_ENABLE_REVOCATION_CHECKING,
                    {});
}

void SelectCertificateDialog::updateButtons() {
    // The buttons are found by object name because the dialog keeps no members for them. This also
    // covers the first call, made once both exist.
    QDialogButtonBox* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttons"));
    QPushButton* view = findChild<QPushButton*>(QStringLiteral("viewButton"));
    const bool any = !selected().isEmpty();
    if (buttons != nullptr) buttons->button(QDialogButtonBox::Ok)->setEnabled(any);
    // View follows the current row, which can exist while nothing is selected in extended mode.
    if (view != nullptr) view->setEnabled(list_->currentItem() != nullptr);
}

// ---- Viewing ----

ViewCertificateDialog::ViewCertificateDialog(QWidget* parent, PCCERT_CONTEXT cert, const QString& title, DWORD flags,
                                             const QVector<HCERTSTORE>& extraStores, int startPage)
    : QDialog(parent), cert_(CertDuplicateCertificateContext(cert)), flags_(flags), extraStores_(extraStores) {
    setWindowTitle(title.isEmpty() ? QString::fromUtf8("Сертификат") : title);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The chain is built here, before the pages, because the general, details and path pages all
    // read it.
    chain_.reset(new Chain(cert_, extraStores_, (flags_ & CRYPTUI_ENABLE_REVOCATION_CHECKING) != 0));

    QTabWidget* tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("tabs"));
    tabs->addTab(makeGeneralPage(), QString::fromUtf8("Общие"));
    // The tab index counts only the pages shown. With the details page hidden, index 1 is the
    // certification path. An out-of-range startPage leaves the first page showing.
    if ((flags_ & CRYPTUI_HIDE_DETAILPAGE) == 0) tabs->addTab(makeDetailsPage(), QString::fromUtf8("Состав"));
    if ((flags_ & CRYPTUI_HIDE_HIERARCHYPAGE) == 0)
        tabs->addTab(makePathPage(), QString::fromUtf8("Путь сертификации"));
    if (startPage >= 0 && startPage < tabs->count()) tabs->setCurrentIndex(startPage);

    QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->setObjectName(QStringLiteral("buttons"));
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
    // Wider when the fields' names take more than their usual width, so that the values keep
    // theirs (the margins of the dialog, the tab and the page around the list).
    int width = 560;
    // fieldList exists only when the details page was added. Example: a 230-pixel name column
    // gives 230 + 300 + 60 = 590, wider than 560.
    if (const QTreeWidget* fields = findChild<QTreeWidget*>(QStringLiteral("fieldList")))
        width = std::max(width, fields->header()->sectionSize(0) + 300 + 60);
    resize(width, 600);
}

// The chain, built from cert_, goes first while cert_'s reference is still held.
ViewCertificateDialog::~ViewCertificateDialog() {
    chain_.reset();
    CertFreeCertificateContext(cert_);
}

QWidget* ViewCertificateDialog::makeGeneralPage() {
    QStringList status;
    Health health = Health::Good;
    // A chain that could not be built shows its error as eight zero-padded hex digits, for example
    // 0x80092004, and is always marked Bad.
    if (!chain_->built()) {
        status << QString::fromUtf8("Не удалось проверить этот сертификат (ошибка 0x%1).")
                      .arg(chain_->error(), 8, 16, QLatin1Char('0'));
        health = Health::Bad;
    } else {
        status = TrustTexts(chain_->errorStatus());
        health = HealthOf(chain_->errorStatus());
    }

    QWidget* page = new QWidget;
    page->setObjectName(QStringLiteral("generalPage"));
    QFrame* frame = new QFrame;
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setAutoFillBackground(true);
    // The panel takes the Base colour, the background of text fields, instead of the window
    // colour.
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Base));
    frame->setPalette(palette);

    QLabel* icon = new QLabel;
    icon->setPixmap(CertificateIcon(health, 40).pixmap(40, 40));
    QLabel* heading = BoldLabel(QString::fromUtf8("Сведения о сертификате"));
    QFont big = heading->font();
    big.setPointSizeF(big.pointSizeF() * 1.2);
    heading->setFont(big);
    QHBoxLayout* head = new QHBoxLayout;
    head->addWidget(icon);
    head->addWidget(heading, 1);

    QLabel* statusLabel = ValueLabel(status.join(QLatin1Char('\n')));
    statusLabel->setObjectName(QStringLiteral("generalStatus"));
    QFrame* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    QGridLayout* grid = new QGridLayout;
    grid->addWidget(BoldLabel(QString::fromUtf8("Кому выдан:")), 0, 0, Qt::AlignTop);
    QLabel* subject = ValueLabel(SubjectName(cert_));
    subject->setObjectName(QStringLiteral("issuedTo"));
    grid->addWidget(subject, 0, 1);
    grid->addWidget(BoldLabel(QString::fromUtf8("Кем выдан:")), 1, 0, Qt::AlignTop);
    QLabel* issuer = ValueLabel(IssuerName(cert_));
    issuer->setObjectName(QStringLiteral("issuedBy"));
    grid->addWidget(issuer, 1, 1);
    grid->setColumnStretch(1, 1);
    grid->setVerticalSpacing(12);

    // Rich text so that the two dates, local dd.MM.yyyy renderings of NotBefore and NotAfter, show
    // in bold.
    QLabel* validity = ValueLabel(QString::fromUtf8("Действителен с <b>%1</b> по <b>%2</b>")
                                      .arg(LocalTime(cert_->pCertInfo->NotBefore).toString(QStringLiteral("dd.MM.yyyy")),
                                           LocalTime(cert_->pCertInfo->NotAfter).toString(QStringLiteral("dd.MM.yyyy"))));
    validity->setObjectName(QStringLiteral("validity"));
    validity->setTextFormat(Qt::RichText);

    QVBoxLayout* inner = new QVBoxLayout(frame);
    inner->addLayout(head);
    inner->addWidget(statusLabel);
    inner->addWidget(line);
    inner->addLayout(grid);
    inner->addSpacing(8);
    inner->addWidget(validity);
    inner->addStretch();
    // The private-key line is added only when the certificate has one, below the stretch, so it
    // sits at the bottom of the panel.
    if (HasPrivateKey(cert_)) {
        QLabel* key = ValueLabel(QString::fromUtf8("Есть закрытый ключ для этого сертификата."));
        key->setObjectName(QStringLiteral("privateKey"));
        inner->addWidget(key);
    }

    QVBoxLayout* layout = new QVBoxLayout(page);
    layout->addWidget(frame);
    return page;
}

QWidget* ViewCertificateDialog::makeDetailsPage() {
    QWidget* page = new QWidget;
    page->setObjectName(QStringLiteral("detailsPage"));
    QTreeWidget* fields = new QTreeWidget;
    fields->setObjectName(QStringLiteral("fieldList"));
    fields->setRootIsDecorated(false);
    fields->setAllColumnsShowFocus(true);
    fields->setHeaderLabels({QString::fromUtf8("Поле"), QString::fromUtf8("Значение")});
    QPlainTextEdit* value = new QPlainTextEdit;
    value->setObjectName(QStringLiteral("fieldValue"));
    value->setReadOnly(true);
    value->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    value->setLineWrapMode(QPlainTextEdit::NoWrap);

    const QVector<Field> all = FieldsOf(cert_);
    for (const Field& f : all) {
        QTreeWidgetItem* item = new QTreeWidgetItem(fields);
        item->setText(0, f.name);
        item->setText(1, f.shortValue);
        QString text = f.fullValue;
        // The value pane shows the full value and, when the field has one, its raw DER below a
        // heading. The list shows only the short value.
        if (!f.raw.isEmpty()) text += QString::fromUtf8("\n\nНеобработанное значение (DER):\n") + f.raw;
        item->setData(0, Qt::UserRole, text);
        // Fields marked critical have their names drawn in dark red.
        if (f.critical) item->setForeground(0, QColor(170, 0, 0));
    }
    // The fields' names whole; a value too long for its column is shown whole below.
    const QAbstractItemView* items = fields;
    // Column 0 is at least 230 pixels and otherwise as wide as the longest field name. The
    // constructor reads this width to size the dialog.
    fields->header()->resizeSection(0, std::max(230, items->sizeHintForColumn(0)));
    connect(fields, &QTreeWidget::currentItemChanged, value, [value](QTreeWidgetItem* current) {
        value->setPlainText(current != nullptr ? current->data(0, Qt::UserRole).toString() : QString());
    });
    // The first field is made current after the signal is connected, so its value shows at once.
    if (fields->topLevelItemCount() > 0) fields->setCurrentItem(fields->topLevelItem(0));

    QSplitter* splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(fields);
    splitter->addWidget(value);
    // The list takes three fifths of the height when resized and the value pane two fifths.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    QVBoxLayout* layout = new QVBoxLayout(page);
    layout->addWidget(splitter);
    return page;
}

QWidget* ViewCertificateDialog::makePathPage() {
    QWidget* page = new QWidget;
    page->setObjectName(QStringLiteral("pathPage"));
    QTreeWidget* tree = new QTreeWidget;
    tree->setObjectName(QStringLiteral("pathTree"));
    tree->setHeaderHidden(true);
    tree->setIconSize(QSize(20, 20));
    QPlainTextEdit* status = new QPlainTextEdit;
    status->setObjectName(QStringLiteral("pathStatus"));
    status->setReadOnly(true);
    status->setMaximumHeight(90);
    QPushButton* view = new QPushButton(QString::fromUtf8("Просмотр сертификата"));
    view->setObjectName(QStringLiteral("pathViewButton"));

    // The root at the top, the certificate itself at the bottom.
    QTreeWidgetItem* parentItem = nullptr;
    QTreeWidgetItem* last = nullptr;
    const int count = chain_->size();
    // The chain runs from the certificate at index 0 to the root at the end. Walking it backwards
    // puts the root at the top, and each element is nested under the previous one. Example: with 3
    // elements, 2 is top-level, 1 its child, and 0 the innermost, which ends up as last.
    for (int i = count - 1; i >= 0; --i) {
        const DWORD bits = chain_->elementStatus(i);
        QTreeWidgetItem* item = parentItem == nullptr ? new QTreeWidgetItem(tree) : new QTreeWidgetItem(parentItem);
        item->setIcon(0, CertificateIcon(HealthOf(bits), 20));
        item->setText(0, SubjectName(chain_->element(i)));
        // UserRole keeps the chain index, which the View button uses; UserRole + 1 keeps the trust
        // text for the status pane.
        item->setData(0, Qt::UserRole, i);
        item->setData(0, Qt::UserRole + 1, TrustTexts(bits).join(QLatin1Char('\n')));
        parentItem = last = item;
    }
    // With no chain, the certificate alone is shown as Bad with the build error. Index -1 keeps
    // the View button disabled.
    if (count == 0) {
        QTreeWidgetItem* item = new QTreeWidgetItem(tree);
        item->setIcon(0, CertificateIcon(Health::Bad, 20));
        item->setText(0, SubjectName(cert_));
        item->setData(0, Qt::UserRole, -1);
        item->setData(0, Qt::UserRole + 1, QString::fromUtf8("Не удалось построить путь сертификации (ошибка 0x%1).")
                                               .arg(chain_->error(), 8, 16, QLatin1Char('0')));
        last = item;
    }
    tree->expandAll();

    auto show = [status, view](QTreeWidgetItem* item) {
        status->setPlainText(item != nullptr ? item->data(0, Qt::UserRole + 1).toString() : QString());
        // The certificate itself is what the dialog shows already.
        view->setEnabled(item != nullptr && item->data(0, Qt::UserRole).toInt() > 0);
    };
    connect(tree, &QTreeWidget::currentItemChanged, status, show);
    connect(view, &QPushButton::clicked, this, [this, tree] {
        QTreeWidgetItem* item = tree->currentItem();
        const int i = item != nullptr ? item->data(0, Qt::UserRole).toInt() : -1;
        // The index is checked again against the chain before use. The nested view gets the same
        // flags and extra stores.
        if (i > 0 && i < chain_->size()) ShowCertificate(this, chain_->element(i), flags_, extraStores_);
    });
    tree->setCurrentItem(last);
    // show is called directly as well, so the status and button are set even if making last
    // current emits no change.
    show(last);

    QGroupBox* box = new QGroupBox(QString::fromUtf8("Путь сертификации"));
    QVBoxLayout* boxLayout = new QVBoxLayout(box);
    boxLayout->addWidget(tree);
    QHBoxLayout* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(view);
    boxLayout->addLayout(row);

    QVBoxLayout* layout = new QVBoxLayout(page);
    // The path box takes all spare height; the status pane is capped at 90 pixels.
    layout->addWidget(box, 1);
    layout->addWidget(BoldLabel(QString::fromUtf8("Состояние сертификата:")));
    layout->addWidget(status);
    return page;
}

}  // namespace ostrelcryptui
