/* Prints one line "map <window> pid=<_NET_WM_PID> name=<WM_NAME>" for every window mapped
 * on the screen, read the moment it is mapped (it may be gone a moment later). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
static int ignore(Display* d, XErrorEvent* e) { (void)d; (void)e; return 0; }
int main(void) {
  Display* d = XOpenDisplay(NULL);
  if (!d) return 1;
  XSetErrorHandler(ignore);
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  printf("watching\n");
  fflush(stdout);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != MapNotify) continue;
    Window w = e.xmap.window;
    long pid = -1;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = NULL;
    if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
        data && n == 1)
      pid = (long)*(unsigned long*)data;
    if (data) XFree(data);
    char* name = NULL;
    XFetchName(d, w, &name);
    printf("map 0x%lx pid=%ld name=%s\n", (unsigned long)w, pid, name ? name : "");
    fflush(stdout);
    if (name) XFree(name);
  }
}
