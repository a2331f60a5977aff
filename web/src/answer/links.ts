// Links inside answers, reasoning and sources never navigate the page: a web link opens in the
// default browser, anything else (mail links included) does nothing.
import type { MouseEvent as ReactMouseEvent } from 'react';
import { openExternalUrl } from '../bridge/windows';

const WEB_SCHEMES = new Set(['http:', 'https:']);

/** The URL a link click may open: web schemes only, resolved against the page. */
export function externalWebUrl(href: string | null | undefined): string | null {
  if (!href) return null;
  try {
    const url = new URL(href, document.baseURI);
    return WEB_SCHEMES.has(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}

export function openWebUrl(href: string | null | undefined): void {
  const url = externalWebUrl(href);
  if (url) openExternalUrl(url).catch(() => undefined);
}

/** Handles a click on a link inside `event.currentTarget`; true when the click was a link's. */
export function handleLinkClick(event: ReactMouseEvent<HTMLElement>): boolean {
  const target = event.target as Element | null;
  const link = target?.closest?.('a');
  if (!link || !event.currentTarget.contains(link)) return false;
  event.preventDefault();
  if (event.type === 'click') openWebUrl(link.getAttribute('href'));
  return true;
}
