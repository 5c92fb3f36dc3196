/*
 * Picks the toolkit's "platform" and "display" options, with one or two dashes, out of a command
 * line. It reads their values and can also drop each option with its value from an argument list.
 * Those values feed the display check, whose result becomes a yes or no for showing windows and a
 * translated message of reasons and advice.
 */
#include "app/displaycheck.h"

#include <QCoreApplication>

namespace ostrel {

namespace {

// "-platform" or "-display" (also spelt with "--"): the argument's name without its dashes;
// empty for any other argument.
std::string ToolkitOption(const QByteArray& argument) {
    // "-platform" and "--platform" both give "platform"; "---platform" gives "-platform" and so
    // matches nothing.
    const QByteArray bare = argument.startsWith("--") ? argument.mid(2) : argument.mid(1);
    if (!argument.startsWith('-') || (bare != "platform" && bare != "display")) return std::string();
    return bare.toStdString();
}

}  // namespace

ToolkitArguments ReadToolkitArguments(int argc, char* argv[]) {
    ToolkitArguments arguments;
    // An option that is the last argument has no value and is ignored. A value is always skipped
    // by ++i, so "-display -platform" sets display to "-platform". A repeated option overrides the
    // earlier one.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string option = ToolkitOption(QByteArray(argv[i]));
        if (option.empty()) continue;
        (option == "platform" ? arguments.platform : arguments.display) = argv[++i];
    }
    return arguments;
}

QStringList WithoutToolkitArguments(const QStringList& arguments) {
    QStringList rest;
    for (int i = 0; i < arguments.size(); ++i) {
        // Element 0, the program, is always kept, and so is an option left without a value at the
        // end. Example: [prog, -platform, x, -enc, f] gives [prog, -enc, f].
        if (i > 0 && i + 1 < arguments.size() && !ToolkitOption(arguments.at(i).toLocal8Bit()).empty()) {
            ++i;
            continue;
        }
        rest.append(arguments.at(i));
    }
    return rest;
}

contract::DisplayState CheckProgramDisplay(const ToolkitArguments& arguments) {
    return contract::CheckDisplay(arguments.platform, arguments.display);
}

// A display that opens but draws nowhere still shows no windows; DisplayProblemText gives no text
// for it, since it looks only at opens.
bool CanShowWindows(const contract::DisplayState& display) { return display.opens && !display.drawsNowhere; }

QString DisplayReasonsText(const contract::DisplayState& display) {
    QStringList reasons;
    for (const contract::DisplayReason& reason : contract::ReasonsOf(display)) {
        const QString text = QCoreApplication::translate("Display", reason.text);
        const QString name = QString::fromLocal8Bit(reason.name.c_str());
        // One pass over both slots: a display's name that holds "%2" stays as it is.
        if (text.contains(QLatin1String("%2")))
            reasons.append(text.arg(name, QString::number(contract::kDisplayAnswerSeconds)));
        else
            reasons.append(text.contains(QLatin1String("%1")) ? text.arg(name) : text);
    }
    return reasons.join(QLatin1Char(' '));
}

QString DisplayProblemText(const contract::DisplayState& display) {
    // The headline, the reasons and the advice are separated by blank lines.
    if (display.opens) return QString();
    return QCoreApplication::translate("QObject", "The program cannot show its windows and ends.") +
           QLatin1String("\n\n") + DisplayReasonsText(display) + QLatin1String("\n\n") +
           QCoreApplication::translate("Display", contract::DisplayAdviceOf(display));
}

}  // namespace ostrel
