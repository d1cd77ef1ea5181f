/*
 * Stands in for the launcher's views by handing each draw_ui call to a replaceable hook.
 */
#include "launcher_views_fake.h"

#include "launcher_views.h"

LauncherDrawHook &views_draw_hook() {
    static LauncherDrawHook hook;
    return hook;
}

void draw_ui(LauncherModel *model, const LauncherTheme &theme, int width) {
    if (views_draw_hook()) views_draw_hook()(model, theme, width);
}
