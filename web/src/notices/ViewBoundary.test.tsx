import { act, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { EN } from '../i18n/tables';
import { settle, usePageHost } from '../../test-support/pageHost';
import { getNotices } from './store';
import { ViewBoundary } from './ViewBoundary';

const host = usePageHost();

function View({ broken }: { broken: string | null }) {
  if (broken) throw new RangeError(broken);
  return <p>the view</p>;
}

const logged = () => host.backend.callsOf('diagnostics_log_frontend').map((c) => c.args);

beforeEach(() => void vi.spyOn(console, 'error').mockImplementation(() => {}));

describe('a view boundary', () => {
  it('logs a failure once while it repeats, and tries the view again for a new reset key', async () => {
    const shown = (broken: string | null, resetKey: number) => (
      <ViewBoundary view="answer" resetKey={resetKey}>
        <View broken={broken} />
      </ViewBoundary>
    );
    const { rerender } = render(shown('bad table', 1));
    rerender(shown('bad table', 2));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(EN.viewFailed);
    expect(logged()).toEqual([{ source: 'error', message: 'answer could not be shown: RangeError: bad table' }]);
    rerender(shown(null, 3));
    expect(screen.getByText('the view')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('lets a panel close itself instead, with a notice', async () => {
    const onFailed = vi.fn();
    render(
      <div data-testid="panel">
        <ViewBoundary view="history" onFailed={onFailed}>
          <View broken="no rows" />
        </ViewBoundary>
      </div>,
    );
    await act(async () => {});
    expect(onFailed).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('panel').textContent).toBe('');
    expect(getNotices().map((n) => [n.key, n.kind, n.text])).toEqual([['view-failed', 'error', EN.viewFailed]]);
    expect(logged()).toEqual([{ source: 'error', message: 'history could not be shown: RangeError: no rows' }]);
  });
});
