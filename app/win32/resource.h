// Resource ids for the resource script, which windres reads and which cannot read C++. The code
// takes the same ids from app/common/window_template.h, and a test holds these and the script's
// templates against it.
#pragma once

#define IDD_ABOUT 100
#define IDS_ABOUT_MENU 101
#define IDD_MAIN 102
#define IDI_APP 128

#define IDC_A_BIG 1000
#define IDC_A_MEDIUM 1001
#define IDC_A_SMALL 1002
#define IDC_B_BIG 1003
#define IDC_B_MEDIUM 1004
#define IDC_B_SMALL 1005
