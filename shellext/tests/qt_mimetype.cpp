// The type Qt's MIME database (the one the KDE file manager types files with) gives each file
// named on the command line, the type's description in the user's language, and the types its
// name alone allows (the file manager's first, quick look settles on a type when there is only
// one): "type<TAB>description<TAB>type,type..." a line.
#include <QCoreApplication>
#include <QMimeDatabase>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    out.setCodec("UTF-8");
    QMimeDatabase db;
    for (const QString& file : app.arguments().mid(1)) {
        const QMimeType type = db.mimeTypeForFile(file);
        QStringList byName;
        for (const QMimeType& t : db.mimeTypesForFileName(file)) byName << t.name();
        byName.sort();
        out << type.name() << '\t' << type.comment() << '\t' << byName.join(',') << '\n';
    }
    return 0;
}
