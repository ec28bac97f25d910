/* What Win32 says about the offered window and its owner, read from another Wine process
 * of the same prefix (no argument: name=value lines for the test script to eval).
 * "resize W H" sets the window's outer size; "desktop" prints the virtual desktop's size;
 * "hold" waits for ever (it keeps Wine's desktop process up); "minimize" minimizes the
 * window and "iconic" says whether it is minimized (1) or not (0); "settext RRGGBB" sets
 * COLOR_WINDOWTEXT; "addroot DER" and "delroot DER" add a certificate to, or remove it
 * from, the machine's trusted "Root" store. */
#include <windows.h>
#include <wincrypt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "hold") == 0) {
    Sleep(INFINITE);
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "settext") == 0) {
    /* The system's text colour, as a user's colour scheme would set it. */
    INT element = COLOR_WINDOWTEXT;
    unsigned long rgb = strtoul(argv[2], NULL, 16);
    COLORREF colour = RGB((rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255);
    return SetSysColors(1, &element, &colour) ? 0 : 1;
  }
  if (argc == 3 && (strcmp(argv[1], "addroot") == 0 || strcmp(argv[1], "delroot") == 0)) {
    static BYTE der[65536];
    FILE* f = fopen(argv[2], "rb");
    if (!f) return 1;
    DWORD n = (DWORD)fread(der, 1, sizeof der, f);
    fclose(f);
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!s) return 1;
    BOOL ok;
    if (argv[1][0] == 'a') {
      ok = CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der, n, CERT_STORE_ADD_REPLACE_EXISTING, NULL);
    } else {
      PCCERT_CONTEXT want = CertCreateCertificateContext(X509_ASN_ENCODING, der, n);
      PCCERT_CONTEXT found =
          want ? CertFindCertificateInStore(s, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, want, NULL) : NULL;
      ok = !found || CertDeleteCertificateFromStore(found);
      if (want) CertFreeCertificateContext(want);
    }
    CertCloseStore(s, 0);
    return ok ? 0 : 1;
  }
  if (argc == 2 && strcmp(argv[1], "desktop") == 0) {
    printf("%dx%d\n", GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN));
    return 0;
  }
  HWND w = FindWindowA(NULL, "TOLVIK UPDATER");
  if (!w) { fputs("win_probe: no window \"TOLVIK UPDATER\"\n", stderr); return 1; }
  if (argc == 2 && strcmp(argv[1], "minimize") == 0) {
    ShowWindow(w, SW_MINIMIZE);
    Sleep(300);
    printf("%d\n", IsIconic(w) != 0);
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "iconic") == 0) {
    printf("%d\n", IsIconic(w) != 0);
    return 0;
  }
  if (argc == 4 && strcmp(argv[1], "resize") == 0) {
    return SetWindowPos(w, NULL, 0, 0, atoi(argv[2]), atoi(argv[3]),
                        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) ? 0 : 1;
  }
  RECT r, c;
  POINT o = {0, 0};
  GetWindowRect(w, &r);
  GetClientRect(w, &c);
  ClientToScreen(w, &o);
  HWND owner = GetWindow(w, GW_OWNER);
  char title[256] = "";
  RECT orr = {0, 0, 0, 0};
  if (owner) { GetWindowTextA(owner, title, sizeof title); GetWindowRect(owner, &orr); }
  COLORREF face = GetSysColor(COLOR_BTNFACE), text = GetSysColor(COLOR_WINDOWTEXT);
  printf("win_left=%ld win_top=%ld client_w=%ld client_h=%ld client_x=%ld client_y=%ld\n",
         r.left, r.top, c.right, c.bottom, o.x, o.y);
  printf("main_appwindow=%d has_owner=%d owner_title='%s' owner_visible=%d owner_size=%ldx%ld\n",
         (GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0, owner != NULL, title,
         owner ? IsWindowVisible(owner) != 0 : 0, orr.right - orr.left, orr.bottom - orr.top);
  printf("owner_owned=%d owner_toolwindow=%d\n", owner && GetWindow(owner, GW_OWNER) != NULL,
         owner && (GetWindowLongA(owner, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0);
  printf("desk_x=%d desk_y=%d desk_w=%d desk_h=%d face='#%02X%02X%02X' text='#%02X%02X%02X'\n",
         GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
         GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN),
         GetRValue(face), GetGValue(face), GetBValue(face), GetRValue(text), GetGValue(text), GetBValue(text));
  return 0;
}
