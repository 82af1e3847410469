// The information window's browser, kept in a module of its own: the browser engine and the OpenGL it
// asks for are loaded when the window is first used, not at every start.
#include <QWebEngineView>

extern "C" Q_DECL_EXPORT QWidget* TarvenoxCreateWebView(QWidget* Parent) {
    return new QWebEngineView(Parent);
}
