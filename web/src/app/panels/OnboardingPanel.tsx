// The onboarding's and the tour's place in the chat window; their steps are built with the onboarding.
import type { ReactElement } from 'react';
import { useTranslate } from '../../i18n';
import { PanelFrame } from './PanelFrame';
import type { OnboardingPanelProps, TourProps } from './types';

export default function OnboardingPanel(props: OnboardingPanelProps): ReactElement {
  const t = useTranslate();
  return (
    <PanelFrame name="onboarding" title={t('onboardingIntroTitle')}>
      <button type="button" className="text-button primary" onClick={() => props.onComplete(props.settings)}>
        {t('onboardingStartTour')}
      </button>
    </PanelFrame>
  );
}

export function Tour(props: TourProps): ReactElement {
  const t = useTranslate();
  return (
    <div className="tour" data-tour-overlay="true" role="dialog" aria-label={t('tourAriaLabel')}>
      <button type="button" className="text-button" onClick={props.onEnd}>
        {t('tourSkip')}
      </button>
    </div>
  );
}
