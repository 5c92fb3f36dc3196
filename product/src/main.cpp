// The program's entry: start-up, the main window and command mode come with the user interface.
#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    return 0;
}
