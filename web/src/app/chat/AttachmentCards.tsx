// Attachment cards: in the composer (removable, with the text/picture toggle) and above user
// messages (read-only). Pictures first as thumbnails, then the other items.
import { useState, type ReactElement } from 'react';
import { fromBase64 } from '../../bridge/base64';
import { useTranslate } from '../../i18n';
import type { ContextItem, ImageContextItem, TextContextItem } from '../../ingestion/contextItems';
import type { BusyFile } from './attachments';
import { Icon } from './icons';
import { formatSize } from './rules';

const BLOB_LIFETIME_MS = 60_000;

/** Opens a picture in a new browser window through a blob URL of this page. */
export function openImage(dataUrl: string): void {
  const comma = dataUrl.indexOf(',');
  if (comma < 0) return;
  const mime = /^data:([^;,]+)/.exec(dataUrl)?.[1] ?? 'image/png';
  const bytes = fromBase64(dataUrl.slice(comma + 1));
  const url = URL.createObjectURL(new Blob([bytes], { type: mime }));
  window.open(url, '_blank');
  setTimeout(() => URL.revokeObjectURL(url), BLOB_LIFETIME_MS);
}

export function TextQuote({ item }: { item: TextContextItem }): ReactElement {
  const t = useTranslate();
  const [open, setOpen] = useState(false);
  const source = item.source === 'Selection' ? t('contextSelection') : item.source;
  return (
    <div className="user-quote" data-kind="text">
      <div className="quote-source">
        {source}
        {item.truncated ? ` · ${t('truncatedLabel')}` : ''}
      </div>
      <div className="quote-text" data-clamped={open ? undefined : 'true'}>
        {item.text}
      </div>
      {item.text.length > 160 || item.text.split('\n').length > 3 ? (
        <button type="button" className="link-button" onClick={() => setOpen(!open)}>
          {open ? t('showLess') : t('showMore')}
        </button>
      ) : null}
    </div>
  );
}

interface CardsProps {
  items: readonly ContextItem[];
  busy?: readonly BusyFile[];
  onRemove?: (id: string) => void;
  onToggleText?: (id: string) => void;
  /** Text items are shown as quotes elsewhere (above user messages). */
  skipText?: boolean;
}

export function AttachmentCards({ items, busy = [], onRemove, onToggleText, skipText }: CardsProps): ReactElement | null {
  const t = useTranslate();
  const images = items.filter((i): i is ImageContextItem => i.kind === 'image');
  const others = items.filter((i) => i.kind !== 'image' && !(skipText && i.kind === 'text'));
  if (images.length + others.length + busy.length === 0) return null;
  const remove = (item: ContextItem) =>
    onRemove ? (
      <button type="button" className="card-remove" aria-label={`${t('removeContext')}: ${'name' in item ? item.name : t('contextSelection')}`} title={t('removeContext')} onClick={() => onRemove(item.id)}>
        <Icon name="close" size={12} />
      </button>
    ) : null;
  return (
    <div className="attachment-cards" data-removable={onRemove ? 'true' : undefined}>
      {images.map((image) => (
        <div key={image.id} className="context-card image-card" data-kind="image">
          {image.dataUrl ? (
            <button type="button" className="thumb" title={image.name} aria-label={image.name} onClick={() => openImage(image.dataUrl)}>
              <img src={image.dataUrl} alt={image.name} />
            </button>
          ) : (
            <div className="thumb placeholder">
              <span>{image.name}</span>
              <span className="muted">{t('loadingAttachment')}</span>
            </div>
          )}
          {onToggleText && image.text ? (
            <button type="button" className="card-toggle" onClick={() => onToggleText(image.id)}>
              {image.sendAsText ? t('sendAsImage') : t('sendAsText')}
            </button>
          ) : null}
          {remove(image)}
        </div>
      ))}
      {others.map((item) => (
        <div key={item.id} className="context-card" data-kind={item.kind}>
          {item.kind === 'text' ? (
            <TextCardBody item={item} />
          ) : (
            <>
              <Icon name={item.kind === 'rejected' ? 'alert' : 'file'} size={16} />
              <div className="card-body">
                <div className="card-name" title={item.name}>
                  {item.kind === 'rejected' ? `${item.name}: ${item.reason}` : item.name}
                </div>
                {item.kind === 'file' ? <div className="card-meta">{formatSize(item.size)}</div> : null}
                {item.kind === 'document' ? (
                  <div className="card-meta">
                    {item.pages.length} {item.pages.length === 1 ? t('pdfPage') : t('pdfPages')}
                    {item.truncated ? ` · ${t('truncatedLabel')}` : ''}
                  </div>
                ) : null}
              </div>
            </>
          )}
          {remove(item)}
        </div>
      ))}
      {busy.map((file) => (
        <div key={file.id} className="context-card" data-kind="busy" data-busy-id={file.id} aria-busy="true">
          <span className="spinner" aria-hidden="true" />
          <div className="card-body">
            <div className="card-name">{file.name}</div>
            <div className="card-meta">{t('processingFile')}</div>
          </div>
        </div>
      ))}
    </div>
  );
}

function TextCardBody({ item }: { item: TextContextItem }): ReactElement {
  const t = useTranslate();
  const [open, setOpen] = useState(false);
  return (
    <div className="card-body">
      <div className="card-meta">
        {item.source === 'Selection' ? t('contextSelection') : item.source}
        {item.truncated ? ` · ${t('truncatedLabel')}` : ''}
      </div>
      <div className="card-text" data-clamped={open ? undefined : 'true'}>
        {item.text}
      </div>
      {item.text.length > 120 ? (
        <button type="button" className="link-button" onClick={() => setOpen(!open)}>
          {open ? t('showLess') : t('showMore')}
        </button>
      ) : null}
    </div>
  );
}
