// Resource ids shared by the resource script and the code.
#pragma once

#define IDD_ABOUT 100
#define IDS_ABOUT_MENU 101
#define IDD_MAIN 102
#define IDI_APP 128

// The strike buttons' ids; the code takes them from the strike rules (IDC_A_BIG .. IDC_B_SMALL),
// whose names these macros would shadow there.
#ifdef RC_INVOKED
#define IDC_A_BIG 1000
#define IDC_A_MEDIUM 1001
#define IDC_A_SMALL 1002
#define IDC_B_BIG 1003
#define IDC_B_MEDIUM 1004
#define IDC_B_SMALL 1005
#endif
