// The contrast of every visible text of a page against what lies behind it, from computed styles.
// One function expression, evaluated as it stands: the browser tests hand it to Chromium, the
// journeys to the program's own webview. It answers the texts below `minimum` (and the count it
// looked at): [{text, where, fg, bg, ratio}].
//
// What lies behind a text is found through its ancestors' background colours, each ancestor's
// opacity blending its whole content with what lies behind it. A text inside a disabled control is
// left out (an inactive control need not be readable), and so is a text without a box of its own
// (a clipped screen-reader text). An element with a background image it cannot read is reported
// as such, never counted as passing. A select counts its shown text on its own background and each
// option on the background the option list gets: the option's own colour, else the canvas colour
// of the select's colour scheme.
((minimum = 4.5) => {
  const probe = document.createElement('div');
  probe.style.cssText = 'position:absolute;width:0;height:0;overflow:hidden;';
  document.body.append(probe);

  /** [r, g, b, a] of a computed colour, any CSS colour syntax the engine answers with. */
  const parse = (text) => {
    probe.style.color = '';
    probe.style.color = text;
    const resolved = getComputedStyle(probe).color;
    const parts = resolved.match(/[\d.]+(e-?\d+)?/g)?.map(Number) ?? [0, 0, 0, 0];
    if (resolved.startsWith('color(srgb')) return [parts[0] * 255, parts[1] * 255, parts[2] * 255, parts[3] ?? 1];
    return [parts[0], parts[1], parts[2], parts[3] ?? 1];
  };
  const over = (top, bottom) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
  };
  const mix = (from, to, amount) => [0, 1, 2].map((i) => from[i] * (1 - amount) + to[i] * amount).concat(1);
  const luminance = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const hex = (c) => '#' + c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');
  const where = (el) => {
    const names = [];
    for (let e = el; e && e !== document.body && names.length < 4; e = e.parentElement) {
      const cls = typeof e.className === 'string' && e.className.trim() ? '.' + e.className.trim().split(/\s+/).slice(0, 2).join('.') : '';
      names.unshift(e.tagName.toLowerCase() + cls);
    }
    return names.join(' > ');
  };
  const canvasOf = (el) => {
    probe.style.colorScheme = getComputedStyle(el).colorScheme;
    probe.style.backgroundColor = 'Canvas';
    const canvas = parse(getComputedStyle(probe).backgroundColor);
    probe.style.backgroundColor = '';
    probe.style.colorScheme = '';
    return canvas;
  };

  // Behind the page: the document's canvas in the root's colour scheme.
  const base = canvasOf(document.documentElement);

  /**
   * The text colour `fg` of element `el` and its background as painted, or null when an ancestor
   * paints an image behind it.
   */
  const painted = (el, fg) => {
    const chain = [];
    for (let e = el; e; e = e.parentElement) chain.unshift(e);
    let unreadable = null;
    const render = (i, behind) => {
      const style = getComputedStyle(chain[i]);
      // A select's own image is its drop-down caret, beside the text.
      if (style.backgroundImage !== 'none' && chain[i].tagName !== 'SELECT') {
        unreadable = `${where(chain[i])} paints ${style.backgroundImage.slice(0, 60)}`;
      }
      const inside = over(parse(style.backgroundColor), behind);
      const content = i === chain.length - 1 ? { bg: inside, fg: over(fg, inside) } : render(i + 1, inside);
      const opacity = Number(style.opacity);
      return opacity >= 1 ? content : { bg: mix(behind, content.bg, opacity), fg: mix(behind, content.fg, opacity) };
    };
    const result = render(0, base);
    return unreadable ? { unreadable } : result;
  };

  const findings = [];
  let checked = 0;
  const check = (el, text, fg, bg) => {
    checked += 1;
    const value = ratio(fg, bg);
    if (value < minimum) findings.push({ text: text.trim().slice(0, 60), where: where(el), fg: hex(fg), bg: hex(bg), ratio: Math.round(value * 100) / 100 });
  };
  const inactive = (el) => Boolean(el.closest(':disabled, [aria-disabled="true"], [inert]'));
  const shown = (el) => {
    if (!el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return false;
    const box = el.getBoundingClientRect();
    return box.width > 1 && box.height > 1;
  };
  const checkElementText = (el, text, color) => {
    const result = painted(el, parse(color));
    if (result.unreadable) findings.push({ text: text.trim().slice(0, 60), where: where(el), unreadable: result.unreadable });
    else check(el, text, result.fg, result.bg);
  };

  // Text nodes, each once per parent element.
  const parents = new Set();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent.trim()) continue;
    const el = node.parentElement;
    if (!el || parents.has(el) || el.closest('select, option, script, style, template, noscript, svg')) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const box = range.getBoundingClientRect();
    if (box.width < 1 || box.height < 1 || !shown(el) || inactive(el)) continue;
    parents.add(el);
    checkElementText(el, node.textContent, getComputedStyle(el).color);
  }

  // Typed values and placeholders of fields.
  for (const el of document.querySelectorAll('input:not([type=checkbox]):not([type=radio]):not([type=range]):not([type=hidden]):not([type=file]), textarea')) {
    if (!shown(el) || inactive(el)) continue;
    if (el.value) checkElementText(el, el.value, getComputedStyle(el).color);
    else if (el.placeholder) checkElementText(el, el.placeholder, getComputedStyle(el, '::placeholder').color);
  }

  // Selects: the shown text on the box, and every option on the list's background.
  for (const el of document.querySelectorAll('select')) {
    if (!shown(el) || inactive(el)) continue;
    const label = el.selectedOptions[0]?.textContent ?? '';
    if (label.trim()) checkElementText(el, label, getComputedStyle(el).color);
    const listBackground = canvasOf(el);
    for (const option of el.options) {
      if (option.disabled || !option.textContent.trim()) continue;
      const style = getComputedStyle(option);
      const bg = over(parse(style.backgroundColor), listBackground);
      check(option, `option ${option.textContent}`, over(parse(style.color), bg), bg);
    }
  }

  probe.remove();
  return { checked, findings };
})
