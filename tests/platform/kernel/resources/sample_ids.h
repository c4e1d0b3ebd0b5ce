// Ids shared by the sample module's resource script and the tests that read it.
#pragma once
#define IDS_NAME 100
#define IDS_CITY 101
#define IDS_LONG 102
#define IDS_FIRST_OF_BLOCK 16
#define IDS_LAST_OF_BLOCK 31
#define IDD_DESK 101
#define IDD_DESK_EX 102
#define IDR_CLASSES 101
#define IDC_HOTEL 201
#define IDC_STATUS 205
