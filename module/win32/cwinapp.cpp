// The application-object stand-in: one global object per module, its start and exit hooks.
#include <atomic>

#include "module/win32/win32.h"

namespace {
std::atomic<CWinApp*> g_app{nullptr};
}  // namespace

const AFX_MSGMAP CWinApp::messageMap = {nullptr, nullptr};

CWinApp::CWinApp(LPCSTR lpszAppName) : m_pszAppName(lpszAppName), m_hInstance(nullptr) {
  // The first application object constructed is the module's.
  CWinApp* expected = nullptr;
  g_app.compare_exchange_strong(expected, this);
}

CWinApp::~CWinApp() {
  CWinApp* expected = this;
  g_app.compare_exchange_strong(expected, nullptr);
}

const AFX_MSGMAP* CWinApp::GetMessageMap() const { return &messageMap; }

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

CWinApp* AfxGetApp() { return g_app.load(); }
