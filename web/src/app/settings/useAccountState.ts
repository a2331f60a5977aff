// The account state for a view: the controller's state now and after every change.
import { useEffect, useState } from 'react';
import { accountController, type AccountState } from '../../account/accountController';

export function useAccountState(): AccountState {
  const [state, setState] = useState(() => accountController().getAccountState());
  useEffect(() => accountController().onAccountChanged(setState), []);
  return state;
}
