#pragma once
// The main window's tables: its dock panels and its actions with their captions, texts, keys,
// handlers and menus. Shared by the files of the main window only.
#include "FormMain.h"

#include <QString>

#include <string>

namespace vqx::app::mainwin {

inline QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

struct TDockSpec {
    const char* Dock;
    const char* Caption;
    const char* ViewAction;
    int MainText;
};

// Dock panels of the tool windows with their View action and the Main text of their caption.
inline const TDockSpec kDocks[] = {
    {"pnlToolProject", "프로젝트", "actProject", 18},
    {"pnlToolMySystem", "내 시스템", "actMySystem", 17},
    {"pnlToolDAQList", "DAQ 리스트", "actDAQList", 21},
    {"pnToolProp", "속성", "actProp", 15},
    {"pnlToolIOList", "IO 리스트", "actIOList", 19},
    {"pnlToolSupportDev", "지원 디바이스 리스트", "actSUI", 16},
    {"pnlToolRui", "런타임 화면 라이브러리", "actRuiList", 20},
    {"pnlToolMessage", "메시지", "actMessage", 22},
};

// Where an action is placed; the table's order is the order inside every menu.
enum TPlace : unsigned {
    pFile = 1u << 0,
    pView = 1u << 1,
    pRun = 1u << 2,
    pTools = 1u << 3,
    pWindow = 1u << 4,
    pHelp = 1u << 5,
    pToolBar = 1u << 6,
    pTray = 1u << 7,
    pLayout = 1u << 8,  // the layout pop-up
};
inline constexpr int kPlaces = 9;

// How a Main text captions an action: three blanks and the text, the same with the text as
// hint, or the text alone.
enum class TCaption { None, Blanks, Hint, Alone };

struct TActionSpec {
    const char* Name;
    const char* Caption;  // the form's own caption, shown until a language is applied
    int Text;             // Main text; -1: the caption stays
    TCaption Kind;
    const char* Shortcut;
    bool Checkable;
    bool Visible;
    int Tag;  // layout kind or log mode; -1 none
    void (TfrmMain::*Slot)();
    unsigned Places;
    unsigned SeparatorBefore;  // places that get a separator before this entry
};

using C = TCaption;
using M = TfrmMain;

// Every action of the main window, once: captions, texts, keys, handlers and menus.
inline const TActionSpec kActions[] = {
    {"actRestore", "화면 보이기", 61, C::Alone, "", false, true, -1, &M::actRestoreExecute, pTray, 0},
    {"actLogin", "   로그인", -1, C::None, "", false, true, -1, nullptr, pFile, 0},
    {"actSetUser", "   사용자 설정", -1, C::None, "", false, true, -1, nullptr, pFile, 0},
    {"actProjectNew", "   프로젝트 새로 만들기", 6, C::Hint, "Ctrl+N", false, true, -1, &M::actProjectNewExecute,
     pFile | pToolBar, 0},
    {"actProjectList", "   프로젝트 리스트에서 열기", 7, C::Hint, "Ctrl+P", false, true, -1,
     &M::actProjectListExecute, pFile | pTray, pTray},
    {"actProjectOpen", "   프로젝트 열기", 8, C::Hint, "Ctrl+O", false, true, -1, &M::actProjectOpenExecute,
     pFile | pToolBar | pTray, 0},
    {"actProjectSave", "   프로젝트 저장", 9, C::Hint, "Ctrl+S", false, true, -1, &M::actProjectSaveExecute,
     pFile | pToolBar, 0},
    {"actSaveasPrj", "   다른 이름으로 프로젝트 저장하기", 10, C::Hint, "", false, true, -1, &M::actSaveasPrjExecute,
     pFile, 0},
    {"actAddFavriot", "   즐겨찾기 추가", -1, C::None, "", false, true, -1, nullptr, pFile, 0},
    {"actPreview", "   인쇄 미리보기", -1, C::None, "", false, false, -1, &M::actPreviewExecute, 0, 0},
    {"actProp", "   속성", 15, C::Blanks, "", false, true, -1, &M::ShowToolPanel, pView, 0},
    {"actSUI", "   지원 디바이스 리스트", 16, C::Blanks, "", false, true, -1, &M::ShowToolPanel, pView, 0},
    {"actMySystem", "   내 시스템", 17, C::Blanks, "", false, true, -1, &M::ShowToolPanel, pView, 0},
    {"actProject", "   프로젝트", 18, C::Blanks, "", false, true, -1, &M::ShowToolPanel, pView, 0},
    {"actIOList", "   IO 리스트", 19, C::Blanks, "", false, true, -1, &M::ShowToolPanel, pView, 0},
    {"actRuiList", "   런타임 화면 라이브러리", 20, C::Blanks, "", false, true, -1, &M::ShowToolPanel, pView, 0},
    {"actDAQList", "   DAQ 리스트", 21, C::Blanks, "", false, true, -1, &M::ShowToolPanel, pView, 0},
    {"actMessage", "   메시지", 22, C::Blanks, "", false, true, -1, &M::ShowToolPanel, pView, 0},
    // Connect, run and log change their texts with their state (ApplyMainTexts).
    {"actConnect", "   연결", 23, C::Hint, "", true, true, -1, &M::actConnectExecute, pRun | pToolBar | pTray,
     pToolBar | pTray},
    {"actDAQRun", "   실행", 24, C::Hint, "", true, true, -1, &M::actDAQRunExecute, pRun | pToolBar | pTray, 0},
    {"actDAQLog", "   로그", 25, C::Hint, "", true, true, -1, &M::actDAQLogExecute, pRun | pToolBar | pTray, 0},
    {"actLogView", " 로그보기", 79, C::Blanks, "", false, true, -1, &M::actLogViewExecute, pToolBar, 0},
    {"actLogTime", "", -1, C::None, "", false, false, -1, nullptr, pToolBar, 0},
    {"actLogBuffer", "버퍼에 저장후 파일 저장", 47, C::Alone, "", true, true, 0, &M::actLogBufferExecute, 0, 0},
    {"actLogFile", "파일에 바로 저장", 48, C::Alone, "", true, true, 1, &M::actLogBufferExecute, 0, 0},
    {"actConfig", "환경설정", 70, C::Blanks, "", false, false, -1, &M::actConfigExecute, pTools, 0},
    {"actToolMbEdtior", "모드 버스 디바이스 편집", 26, C::Blanks, "", false, true, -1, &M::actToolMbEdtiorExecute,
     pTools, 0},
    {"actTimeUtil", "시간정보", 69, C::Blanks, "", true, true, -1, &M::actTimeUtilExecute, pTools, 0},
    {"actTcpipServer", "TCP/IP 서버", 64, C::Blanks, "", true, true, -1, &M::actTcpipServerExecute, pTools, 0},
    {"Action10", "데이터 분석", 27, C::Blanks, "", false, true, -1, &M::Action10Execute, pTools, pTools},
    {"actLang", "언어", 29, C::Blanks, "", false, true, -1, &M::actLangExecute, pTools, 0},
    {"Action9", "단위 계산기", -1, C::None, "", false, true, -1, &M::Action9Execute, 0, 0},
    {"actStepAlign", "", -1, C::None, "", false, false, -1, nullptr, pWindow, 0},
    {"actHorizAlign", "   가로정렬", 31, C::Blanks, "", false, true, -1, &M::actHorizAlignExecute, pWindow, 0},
    {"actVertAlign", "   세로정렬", 32, C::Blanks, "", false, true, -1, &M::actVertAlignExecute, pWindow, 0},
    {"actHelp", "   Help", 33, C::Blanks, "F1", false, true, -1, &M::actHelpExecute, pHelp, 0},
    {"actUpdate", "   업데이트", 63, C::Blanks, "", false, true, -1, &M::actUpdateExecute, pHelp, 0},
    {"actAbout", "   About Veltrisan", 34, C::Blanks, "", false, true, -1, &M::actAboutExecute, pHelp, pHelp},
    // Its caption names the layout in use (ApplyMainTexts).
    {"actLayout", "레이아웃 - 기본", -1, C::None, "", false, true, -1, &M::actLayoutExecute, pToolBar, pToolBar},
    {"Action12", "기본", 45, C::Alone, "", true, true, 0, &M::Action12Execute, pLayout, 0},
    {"Action14", "런타임", 46, C::Alone, "", true, true, 1, &M::Action12Execute, pLayout, 0},
    {"Action13", "디자인", -1, C::None, "", true, false, 1, &M::Action12Execute, pLayout, 0},
    {"actExit", "   종료하기", 14, C::Blanks, "", false, true, -1, &M::actExitExecute, pFile | pTray, pFile | pTray},
};

}  // namespace vqx::app::mainwin
