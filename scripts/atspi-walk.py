# Reads the launcher's windows over the AT-SPI bus as Orca does: prints the tree (role, name, description,
# actions), logs in as the demo user through the bus and prints the catalog list. Run by scripts/check-atspi.
import sys, time, pyatspi

def app():
    desk = pyatspi.Registry.getDesktop(0)
    for a in desk:
        if a and a.name and 'arven' in a.name.lower():
            return a
    return None

def dump(node, depth=0, out=None, limit=[0]):
    if limit[0] > 400 or depth > 25:
        return
    limit[0] += 1
    try:
        states = node.getState()
        if not states.contains(pyatspi.STATE_SHOWING) and depth > 1:
            return
        role = node.getRoleName()
        name = node.name
        desc = node.description
        acts = []
        try:
            ai = node.queryAction()
            acts = [ai.getName(i) for i in range(ai.nActions)]
        except NotImplementedError:
            pass
        focus = ' FOCUSED' if states.contains(pyatspi.STATE_FOCUSED) else ''
        print('  ' * depth + f'[{role}] "{name}"' + (f' ({desc})' if desc else '') + (f' actions={acts}' if acts else '') + focus)
        for i in range(min(node.childCount, 60)):
            dump(node.getChildAtIndex(i), depth + 1)
    except Exception as e:
        print('  ' * depth + f'<error {e}>')

def find(node, pred, depth=0):
    if depth > 25:
        return None
    try:
        if pred(node):
            return node
        for i in range(node.childCount):
            r = find(node.getChildAtIndex(i), pred, depth + 1)
            if r:
                return r
    except Exception:
        pass
    return None

for _ in range(100):
    a = app()
    if a and a.childCount > 0:
        break
    time.sleep(0.2)
if not a:
    print('no launcher on the bus'); sys.exit(1)
print('APP', a.name, 'windows', a.childCount)
time.sleep(1)
dump(a)
# Log in through the bus: fill the two text fields and press "Подключиться".
login = find(a, lambda n: n.getRoleName() == 'dialog' and 'Авторизация' in (n.name or ''))
if login:
    fields = []
    def collect(n, d=0):
        if d > 10: return
        if n.getRoleName() in ('text', 'password text', 'entry'):
            fields.append(n)
        for i in range(n.childCount):
            collect(n.getChildAtIndex(i), d + 1)
    collect(login)
    print('login fields', [(f.getRoleName(), f.name) for f in fields])
    for f, v in zip(fields, ['demo', 'demo123']):
        f.queryEditableText().setTextContents(v)
    ok = find(login, lambda n: n.getRoleName() == 'push button' and n.name == 'Подключиться')
    ok.queryAction().doAction(0)
    time.sleep(4)
# The first-start question about the browser stands in the way of the keys: answered "Нет".
browser = find(app(), lambda n: n.getRoleName() == 'dialog' and 'браузер' in (n.name or ''))
if browser:
    no = find(browser, lambda n: n.getRoleName() == 'push button' and n.name == 'Нет')
    if no:
        no.queryAction().doAction(0)
        time.sleep(1)
print('=== after login ===')
a = app()
dump(a, limit=[0])
# The first game item of the catalog page after switching to it through its page tab.
tab = find(a, lambda n: n.getRoleName() == 'page tab' and n.name == 'КАТАЛОГ')
if tab:
    try:
        tab.querySelection
        tab.queryAction().doAction(0)
    except Exception as e:
        print('tab action', e)
    time.sleep(3)
    cat = find(a, lambda n: n.getRoleName() == 'list' and n.name == 'Каталог')
    print('=== catalog ===')
    if cat:
        dump(cat, limit=[0])
        # The keyboard's moves in the list reach the bus as focus changes of its items.
        from gi.repository import GLib
        heard = []
        def on_focus(event):
            if event.detail1:
                heard.append(f'{event.source.getRoleName()} "{event.source.name}" ({event.source.description})')
        pyatspi.Registry.registerEventListener(on_focus, 'object:state-changed:focused')
        # Without a window manager the keys go to the window under the pointer: a click on the first game.
        first = cat.getChildAtIndex(1).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        pyatspi.Registry.generateMouseEvent(first.x + 40, first.y + 40, 'b1c')
        time.sleep(0.5)
        for keysym in (0xff53, 0xff53, 0xff51):  # Right, Right, Left
            pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
            time.sleep(0.3)
        context = GLib.MainContext.default()
        deadline = time.time() + 3
        while time.time() < deadline:
            context.iteration(False)
            time.sleep(0.05)
        print('focus heard:', heard)
        # A game's button as an action of its item: the install is asked for and the state follows.
        arcade = find(cat, lambda n: n.getRoleName() == 'list item' and n.name == 'Demo Arcade')
        if arcade:
            actions = arcade.queryAction()
            for i in range(actions.nActions):
                if actions.getName(i) == 'Установить':
                    actions.doAction(i)
            time.sleep(3)
            print('after "Установить":', arcade.name, '-', arcade.description)
