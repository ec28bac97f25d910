/* Size, hot spot and a checksum of the X pointer's current image (XFixes), to tell the
 * arrow from the hand. */
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <stdio.h>
int main(void) {
  Display* d = XOpenDisplay(NULL);
  if (!d) return 1;
  XFixesCursorImage* c = XFixesGetCursorImage(d);
  if (!c) return 1;
  unsigned long h = 5381;
  for (int i = 0; i < c->width * c->height; ++i) h = (h * 33 + (c->pixels[i] & 0xFFFFFFFFul)) & 0xFFFFFFFFul;
  printf("%ux%u+%u+%u:%08lx\n", c->width, c->height, c->xhot, c->yhot, h);
  XFree(c);
  XCloseDisplay(d);
  return 0;
}
