/* What the doctor report needs from the desktop: the desktop module's
   second C entry fills it without starting the indicator. Only C types
   cross: the main executable and the module each carry their own C++
   runtime. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Declared with the other entries in ModuleEntries.h.
struct VexiloRect {
  double x;
  double y;
  double width;
  double height;
};

struct VexiloScreenFacts {
  /* Origin bottom left of the primary screen, y up, in points. */
  struct VexiloRect frame;
  double safeAreaTop;
  int hasAuxiliaryTopLeftArea;
  struct VexiloRect auxiliaryTopLeftArea;
  int hasAuxiliaryTopRightArea;
  struct VexiloRect auxiliaryTopRightArea;
};

enum { VEXILO_MAX_SCREEN_FACTS = 32 };

struct VexiloDesktopFacts {
  /* Whether an instance of the bundle's identifier runs on the display. */
  int running;
  /* Thickness of the panel holding the tray, in points; 0 without one. */
  double menuBarThickness;
  /* Screens in the platform's order; at most VEXILO_MAX_SCREEN_FACTS. */
  int screenCount;
  struct VexiloScreenFacts screens[VEXILO_MAX_SCREEN_FACTS];
};

#ifdef __cplusplus
}
#endif
