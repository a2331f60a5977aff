// Keeps Tab and Shift+Tab inside the panel: they cycle through its focusable elements
// (an open confirmation's, while there is one) and never leave it.
const FOCUSABLE = 'button, input, textarea, select, a[href], [contenteditable]:not([contenteditable="false"]), [tabindex]';

function reachable(el: HTMLElement): boolean {
  if ((el as HTMLButtonElement).disabled) return false;
  if (el instanceof HTMLInputElement && el.type === 'hidden') return false;
  const index = el.getAttribute('tabindex');
  if (index !== null && !(Number(index) >= 0)) return false;
  return el.closest('[hidden], [inert]') === null;
}

export function focusables(root: HTMLElement | null): HTMLElement[] {
  if (!root) return [];
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(reachable);
}

export function firstFocusable(root: HTMLElement | null): HTMLElement | null {
  return focusables(root)[0] ?? null;
}

export function trapTab(e: KeyboardEvent, root: HTMLElement | null): void {
  if (e.key !== 'Tab' || e.defaultPrevented || !root) return;
  const scope = root.querySelector<HTMLElement>('[role="alertdialog"]') ?? root;
  const list = focusables(scope);
  e.preventDefault();
  if (list.length === 0) return;
  const at = list.indexOf(document.activeElement as HTMLElement);
  const next = at < 0 ? (e.shiftKey ? list.length - 1 : 0) : (at + (e.shiftKey ? -1 : 1) + list.length) % list.length;
  list[next]!.focus();
}
